function label_stall_test(plugin_dir)
% Stall detectors for ebq_label: calls with extreme but legal shapes, each
% of which takes milliseconds to a few seconds. CTest bounds the whole test
% far above that, so work that grows faster than the problem (a pair-cost
% test in L^3, a sweep of L^2 empty swap moves) shows up as a timeout.
  % One site, 100,000 labels, every family and both move kinds.
  L = 100000;
  U = single(1 + mod((1:L) * 7919, 1000) / 1000);
  U(77777) = 0;
  U = reshape(U, 1, 1, L);
  for form = {'potts', 'linear', 'quadratic'}
    for moves = {'expansion', 'swap'}
      what = [form{1} ', ' moves{1}];
      warning('off', 'ebq_label:notMetric');
      [l, e, info] = ebq_label(U, [], form{1}, 'Moves', moves{1});
      warning('on', 'ebq_label:notMetric');
      expect_same({l, e, info.StopReason}, {77777, 0, 'converged'}, what);
    end
  end
  % A table of 2,000 labels on a 2 x 2 image: a metric, tested in full as a
  % semi-metric and on a sample as a metric, which a warning says.
  L = 2000;
  [a, b] = ndgrid(0:L - 1);
  T = single((a ~= b) .* (1 + mod(a + b, 3) / 4));
  U = repmat(reshape(single((1:L) ~= 1234), 1, 1, L), 2, 2);
  lastwarn('');
  out = evalc('l = ebq_label(U, [], T);');
  [~, id] = lastwarn();
  expect_same({l, id}, {repmat(1234, 2, 2), 'ebq_label:metricSampled'}, 'table, expansion');
  expect_same(numel(strfind(out, 'warning: ebq_label: ')), 1, 'table, expansion: one warning');
  lastwarn('');
  l = ebq_label(U, [], T, 'Moves', 'swap');
  expect_same({l, lastwarn()}, {repmat(1234, 2, 2), ''}, 'table, swap: no warning');
  % Two labels over a 10^5 x 10^5 sparse Pairwise holding three entries.
  n = 100000;
  W = sparse([2 n 70001], [1 1 6], [1 2 0.5], n, n);
  U = single([ones(1, n); zeros(1, n)]);
  for moves = {'expansion', 'swap'}
    l = ebq_label(U, W, 'potts', 'Moves', moves{1});
    expect_same(l, repmat(2, n, 1), ['sparse, ' moves{1}]);
  end
  % 10^7 sites in a strip one site wide, both ways round: one sweep.
  n = 10000000;
  runs = mod(floor((0:n - 1)' / 1000), 2);
  for shape = {[n 1], [1 n]}
    s = shape{1};
    U = reshape(single([runs, 1 - runs]), s(1), s(2), 2);
    [l, ~, info] = ebq_label(U, [], 'potts', 'Scale', 0.1, 'MaxSweeps', 1);
    expect_same({info.Sweeps, l(1), l(1001), l(end)}, {1, 1, 2, 1 + runs(end)}, ...
                sprintf('strip %d x %d', s(1), s(2)));
  end
end
