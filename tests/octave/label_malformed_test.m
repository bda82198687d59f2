function label_malformed_test(plugin_dir)
% Hundreds of malformed ebq_label calls: every one must raise an error of
% ebq_label, and Octave must still answer a good call correctly after them.
  rand('state', 1);
  unary = single(rand(3, 4, 3));
  weights = single(rand(3, 4, 2));
  U = reshape(permute(unary, [3 1 2]), 3, 12);
  P = sparse(tril(sprand(12, 12, 0.3), -1));
  [expected, expected_energy] = ebq_label(unary, weights, 'potts');
  odd = {'abc', {}, {1}, struct('a', 1), @sin, NaN, -Inf, complex(1, 1), int8([1 2]), ...
         zeros(2, 2, 2, 2), sparse(3, 3), true(5), single(NaN(3, 4, 3)), 1e300};
  flags = {'RandomOrder', 'Guard'};
  goods = {{unary, weights, 'potts'}, {U, P, 'linear'}};
  calls = 0;
  for g = 1:numel(goods)
    good = goods{g};
    for position = 1:3
      for k = 1:numel(odd)
        args = good;
        args{position} = odd{k};
        calls += expect_raises(args, sprintf('form %d input %d case %d', g, position, k));
      end
    end
    % Every option with every odd value, and unknown or malformed names.
    for name = {'Moves', 'MaxSweeps', 'Tolerance', 'TimeLimit', 'Init', 'RandomOrder', 'Seed', 'Verbose', ...
                'Connectivity', 'Guard', 'Scale', 'Truncation', 'Solver'}
      for k = 1:numel(odd)
        real_scalar = isnumeric(odd{k}) && isscalar(odd{k}) && isreal(odd{k}) && ~issparse(odd{k}) && ~isnan(odd{k});
        if real_scalar && (any(strcmp(name{1}, flags)) || ...
                           (any(strcmp(name{1}, {'MaxSweeps', 'Tolerance', 'Truncation', 'TimeLimit'})) && odd{k} >= 0))
          continue;  % a valid value for this option
        end
        calls += expect_raises([good, {name{1}, odd{k}}], sprintf('form %d option %s case %d', g, name{1}, k));
      end
    end
    for k = 1:numel(odd)
      calls += expect_raises([good, {odd{k}, 1}], sprintf('form %d option name case %d', g, k));
      calls += expect_raises([good, {'Moves'}], sprintf('form %d option without a value', g));
    end
  end
  for count = 0:2
    calls += expect_raises(goods{1}(1:count), sprintf('%d inputs', count));
  end
  [labels, energy] = ebq_label(unary, weights, 'potts');
  expect_same({labels, energy}, {expected, expected_energy}, 'a good call after the malformed ones');
  expect_true(calls >= 300, sprintf('a few hundred malformed calls (%d)', calls));
end

function n = expect_raises(args, what)
  n = 1;
  try
    ebq_label(args{:});
  catch err
    expect_true(strncmp(err.message, 'ebq_label: ', 11) && strcmp(err.identifier, 'ebq_label:badInput'), ...
                sprintf('%s: error of ebq_label, not "%s"', what, err.message));
    return;
  end
  expect_true(false, [what ': no error']);
end
