function label_test(plugin_dir)
% ebq_label end to end: energies bit for bit against an evaluation in
% Octave for both problem forms, equality with Ebbrin and between the forms,
% the options, Info, the warnings and every refusal with its message.
  for name = {'ebq_label', 'ebq_pairwise', 'ebq_grid_weights'}
    expect_true(strncmp(which(name{1}), plugin_dir, numel(plugin_dir)), [name{1} ' is beside the plug-ins']);
  end
  text = help('ebq_label');
  expect_true(~isempty(strfind(text, 'EnergyPerSweep')) && ~isempty(strfind(text, 'Ctrl-C')), ...
              'help ebq_label explains Info and Ctrl-C');
  check_energies();
  check_exact_figures();
  check_eight_connectivity();
  check_ebbrin_equality();
  check_forms_agree();
  check_labels_and_start();
  check_options();
  check_bounds();
  check_label_costs();
  check_helpers();
  check_warnings();
  check_refusals();
end

function p = problem(h, w, L, seed)
% An H x W image with L labels: fractional costs, an asymmetric table with a
% zero diagonal, fractional weights, a start.
  rand('state', seed);
  p.unary = single(floor(rand(h, w, L) * 1000) / 37);
  p.weights = single(0.1 * (1 + floor(rand(h, w, 2) * 20)));
  p.table = single(floor(rand(L) * 9) / 4);
  p.table(1:L + 1:end) = 0;
  p.init = floor(rand(h, w) * L) + 1;
end

function U = as_columns(unary)
% H x W x L to L x N.
  [h, w, L] = size(unary);
  U = reshape(permute(unary, [3, 1, 2]), L, h * w);
end

function P = grid_sparse(W)
% The sparse Pairwise of grid weights W (H x W x 2, or x 4 with the
% diagonals), written from the layer definitions: layer k links (i, j) with
% (i + di, j + dj).
  [h, w, K] = size(W);
  offsets = [1 0; 0 1; 1 1; 1 -1];
  r = []; c = []; v = [];
  for k = 1:K
    for j = 1:w
      for i = 1:h
        i2 = i + offsets(k, 1);
        j2 = j + offsets(k, 2);
        if i2 <= h && j2 >= 1 && j2 <= w
          a = sub2ind([h, w], i, j);
          b = sub2ind([h, w], i2, j2);
          r(end + 1) = max(a, b); c(end + 1) = min(a, b); v(end + 1) = W(i, j, k);
        end
      end
    end
  end
  P = sparse(r, c, double(v), h * w, h * w);
end

function check_energies()
  for seed = 1:3
    p = problem(3, 4, 4, seed);
    U = as_columns(p.unary);
    forms = {'grid', p.unary, p.weights, label_pairs('grid', p.weights)
             'graph', U, grid_sparse(p.weights), []};
    forms{2, 4} = label_pairs('sparse', forms{2, 3});
    for f = 1:rows(forms)
      for moves = {'expansion', 'swap'}
        what = sprintf('%s seed %d %s', forms{f, 1}, seed, moves{1});
        [labels, energy, info] = ebq_label(forms{f, 2}, forms{f, 3}, p.table, 'Init', p.init, ...
                                           'Moves', moves{1}, 'Guard', false);
        expect_same(size(labels), {[3 4], [12 1]}{f}, [what ': shape of Labels']);
        expect_same(info.EnergyBefore, double(label_energy(U, forms{f, 4}, p.table, p.init(:))), ...
                    [what ': EnergyBefore']);
        [e, pair, data] = label_energy(U, forms{f, 4}, p.table, labels(:));
        expect_same({energy, info.PairEnergy, info.DataEnergy}, {double(e), double(pair), double(data)}, ...
                    [what ': Energy and its parts']);
        expect_same(info.EnergyPerSweep(end), energy, [what ': last sweep energy']);
        expect_true(energy <= info.EnergyBefore && info.Sweeps >= 1 && info.Moves >= 1, [what ': lowered']);
      end
    end
  end
end

function check_exact_figures()
% 16e6 sites of cost single(0.1) and one label: every figure is 16e6 times
% single(0.1), exactly (a running sum in single gave 1837937).
  state = warning('off', 'ebq_label:oneLabel');
  [~, E, info] = ebq_label(0.1 * ones(4000, 'single'), 0, 'potts');
  warning(state);
  exact = 1600000.0238418579;
  expect_same({E, info.EnergyBefore, info.DataEnergy, info.EnergyPerSweep}, {exact, exact, exact, exact}, ...
              '16e6 sites of single(0.1)');
end

function check_eight_connectivity()
% A 2 x 3 image, 8-connected, every weight and every table entry distinct,
% labels fixed (MaxSweeps 0): the energy by hand, pair by pair.
  unary = zeros(2, 3, 4, 'single');
  W = single(reshape(1:24, 2, 3, 4));          % W(i, j, k) = i + 2(j-1) + 6(k-1)
  T = single(reshape(0:15, 4, 4) .^ 2);         % T(l1, l2) = (l1-1 + 4(l2-1))^2
  init = [1 2 3; 4 1 2];
  pairs = {};                                    % {pixel a, pixel b, weight}
  for j = 1:3
    for i = 1:2
      if i < 2, pairs(end + 1, :) = {[i j], [i + 1, j], W(i, j, 1)}; end
      if j < 3, pairs(end + 1, :) = {[i j], [i, j + 1], W(i, j, 2)}; end
      if i < 2 && j < 3, pairs(end + 1, :) = {[i j], [i + 1, j + 1], W(i, j, 3)}; end
      if i < 2 && j > 1, pairs(end + 1, :) = {[i j], [i + 1, j - 1], W(i, j, 4)}; end
    end
  end
  expected = 0;
  for k = 1:rows(pairs)
    a = sub2ind([2 3], pairs{k, 1}(1), pairs{k, 1}(2));
    b = sub2ind([2 3], pairs{k, 2}(1), pairs{k, 2}(2));
    expected += double(T(init(max(a, b)), init(min(a, b)))) * double(pairs{k, 3});
  end
  [labels, energy] = ebq_label(unary, W, T, 'Init', init, 'MaxSweeps', 0);
  expect_same({labels, energy}, {init, expected}, '8-connected 2 x 3 grid by hand (integers: exact)');
  [~, energy] = ebq_label(unary, W, T, 'Init', init, 'MaxSweeps', 0, 'Connectivity', 8);
  expect_same(energy, expected, '8-connected with ''Connectivity'', 8 given');

  % A larger 8-connected problem: grid form, sparse form of the same pairs
  % and the evaluation in the engine's pair order agree.
  rand('state', 7);
  unary = single(floor(rand(4, 5, 3) * 20));
  W = single(floor(rand(4, 5, 4) * 5));
  T = single([0 2 5; 1 0 3; 4 2 0]);
  P = grid_sparse(W);
  for moves = {'expansion', 'swap'}
    [lg, eg, ig] = ebq_label(unary, W, T, 'Moves', moves{1});
    [ls, es, is] = ebq_label(as_columns(unary), P, T, 'Moves', moves{1});
    what = ['8-connected ' moves{1}];
    expect_same({lg(:), eg, ig.EnergyBefore}, {ls, es, is.EnergyBefore}, [what ': grid and sparse forms agree']);
    expect_same(eg, double(label_energy(as_columns(unary), label_pairs('sparse', P), T, lg(:))), ...
                [what ': energy by evaluation']);
  end
end

function check_ebbrin_equality()
% Ebbrin's problem with a guide on which no site is brighter than another:
% its pair cost is then |l1 - l2|, the table abs((1:L)' - (1:L)). ebq_label
% gives its labels + 1; its energies are the same terms summed in double,
% where Ebbrin keeps its sums in single.
  for seed = 1:3
    p = grid_problem(4, 5, 5, seed);
    L = rows(p.unary);
    T = single(abs((1:L)' - (1:L)));
    guide = zeros(size(p.guide), 'single');
    pairs = label_pairs('sparse', p.pairwise);
    [labels, before, after] = Ebbrin(p.cls, p.unary, p.pairwise, p.labelcost, guide, 1);
    [l2, e2, info] = ebq_label(p.unary, p.pairwise, T, 'Init', p.cls + 1, 'Moves', 'expansion', 'MaxSweeps', 10);
    expect_same({l2, e2, info.EnergyBefore}, ...
                {labels + 1, label_energy(p.unary, pairs, T, labels + 1), ...
                 label_energy(p.unary, pairs, T, p.cls + 1)}, ...
                sprintf('seed %d: ebq_label gives Ebbrin''s labels + 1 and their energies', seed));
    expect_true(abs(e2 - after) <= 1e-6 * abs(after), ...
                sprintf('seed %d: Ebbrin''s single-precision energy is near', seed));
    [~, e3] = ebq_label(p.unary, p.pairwise, 'linear', 'Init', p.cls + 1, 'MaxSweeps', 10);
    expect_same(e3, e2, sprintf('seed %d: ''linear'' as the table', seed));
  end
end

function check_forms_agree()
% Integer-valued costs and weights: every sum is exact, so the grid form and
% the same problem as a sparse Pairwise give the same labels and energies.
  rand('state', 3);
  unary = single(floor(rand(5, 6, 4) * 30));
  W = single(floor(rand(5, 6, 2) * 4));
  T = single([0 1 3 4; 1 0 1 3; 3 1 0 1; 4 3 1 0]);
  weightings = {W, grid_sparse(W)
                [], grid_sparse(ones(5, 6, 2))
                single(3), grid_sparse(3 * ones(5, 6, 2))};
  for k = 1:rows(weightings)
    for moves = {'expansion', 'swap'}
      [lg, eg, ig] = ebq_label(unary, weightings{k, 1}, T, 'Moves', moves{1});
      [ls, es, is] = ebq_label(as_columns(unary), weightings{k, 2}, T, 'Moves', moves{1});
      expect_same({lg(:), eg, ig.EnergyPerSweep}, {ls, es, is.EnergyPerSweep}, ...
                  sprintf('weights %d %s: grid and sparse forms agree', k, moves{1}));
      % The grid form runs on the grid solver, the sparse one on the general
      % solver; the grid form on the general solver agrees as well.
      [ln, en, in] = ebq_label(unary, weightings{k, 1}, T, 'Moves', moves{1}, 'Solver', 'general');
      expect_same({ig.Solver, is.Solver, in.Solver, ln, en}, {'grid', 'general', 'general', lg, eg}, ...
                  sprintf('weights %d %s: the solvers agree', k, moves{1}));
    end
  end
  % Distance families equal their tables.
  L = 4;
  d = abs((1:L)' - (1:L));
  families = {'potts', {}, single(d ~= 0)
              'linear', {'Scale', 0.3, 'Truncation', 2}, single(0.3) * min(single(d), single(2))
              'quadratic', {'Scale', 2}, single(2) * single(d .^ 2)};
  for k = 1:rows(families)
    [l1, e1] = ebq_label(unary, W, families{k, 1}, families{k, 2}{:}, 'Moves', 'swap');
    [l2, e2] = ebq_label(unary, W, families{k, 3}, 'Moves', 'swap');
    expect_same({l1, e1}, {l2, e2}, [families{k, 1} ' equals its table']);
  end
end

function check_labels_and_start()
  % Weights 0: every site takes its label of least cost, numbered from 1.
  unary = single(cat(3, [0 5; 5 5], [5 0; 5 5], [5 5; 0 0]));
  expect_same(ebq_label(unary, 0, 'potts'), [1 2; 3 3], 'labels from 1 to L');
  expect_same(ebq_label(as_columns(unary), sparse(4, 4), 'potts'), [1; 3; 2; 3], 'graph labels N x 1');
  % MaxSweeps 0 evaluates the start; Init of any shape and class.
  p = problem(3, 4, 4, 5);
  [l, e, info] = ebq_label(p.unary, p.weights, p.table, 'Init', int8(p.init(:)'), 'MaxSweeps', 0);
  expect_same({l, e, info.Sweeps, info.Moves}, {p.init, info.EnergyBefore, 0, 0}, 'MaxSweeps 0 keeps Init');
  % Default start: the least data cost.
  [~, least] = min(p.unary, [], 3);
  [~, ~, info] = ebq_label(p.unary, p.weights, p.table, 'MaxSweeps', 0);
  [~, ~, info2] = ebq_label(p.unary, p.weights, p.table, 'MaxSweeps', 0, 'Init', least);
  expect_same(info.EnergyBefore, info2.EnergyBefore, 'default start is the least data cost');
  % Infinite data costs forbid a label, also where the start uses it.
  forbidden = p.unary;
  forbidden(:, 1:2, 2) = Inf;
  start = 2 * ones(3, 4);
  for moves = {'expansion', 'swap'}
    [l, e, info] = ebq_label(forbidden, p.weights, p.table, 'Init', start, 'Moves', moves{1});
    expect_true(~any(any(l(:, 1:2) == 2)) && isfinite(e) && info.EnergyBefore == Inf, ...
                ['Inf forbids a label, ' moves{1}]);
    [l, e] = ebq_label(forbidden, p.weights, p.table, 'Moves', moves{1});
    expect_true(~any(any(l(:, 1:2) == 2)) && isfinite(e), ['Inf forbids a label from the default start, ' moves{1}]);
  end
  % Classes: converted to single once.
  ints = floor(p.unary);
  [reference, energy] = ebq_label(single(ints), single(floor(p.weights)), single(floor(p.table)));
  for cls = {'double', 'uint8', 'int16', 'int32'}
    f = str2func(cls{1});
    [l, e] = ebq_label(f(ints), f(floor(p.weights)), f(floor(p.table)));
    expect_same({l, e}, {reference, energy}, ['inputs of class ' cls{1}]);
  end
  [l, e] = ebq_label(ints > 20, true(3, 4, 2), true(4) & ~eye(4));
  [l2, e2] = ebq_label(single(ints > 20), single(1), single(~eye(4)));
  expect_same({l, e}, {l2, e2}, 'logical inputs');
  % No site.
  [l, e, info] = ebq_label(zeros(0, 3, 2, 'single'), [], 'potts');
  expect_same({l, e, info.Sweeps <= 1}, {zeros(0, 3), 0, true}, 'an empty image');
end

function check_options()
  p = problem(6, 7, 5, 11);
  [l1, e1, i1] = ebq_label(p.unary, p.weights, 'linear', 'RandomOrder', true, 'Seed', 42);
  [l2, e2, i2] = ebq_label(p.unary, p.weights, 'linear', 'randomorder', 1, 'seed', uint64(42));
  expect_same({l1, e1, i1.Seed, i2.Seed}, {l2, e2, uint64(42), uint64(42)}, 'a seeded random order repeats');
  [l3, e3, i3] = ebq_label(p.unary, p.weights, 'linear', 'RandomOrder', true);
  [l4, e4] = ebq_label(p.unary, p.weights, 'linear', 'RandomOrder', true, 'Seed', i3.Seed);
  expect_same({l3, e3}, {l4, e4}, 'Info.Seed repeats a clock-seeded run');
  [~, ~, info] = ebq_label(p.unary, p.weights, 'linear');
  expect_same(info.Seed, zeros(0, 0, 'uint64'), 'no seed without a random order');
  expect_same(fieldnames(info)', {'EnergyBefore', 'EnergyPerSweep', 'DataEnergy', 'PairEnergy', ...
                                  'LabelEnergy', 'LabelsUsed', 'Sweeps', 'Moves', 'MovesRefused', ...
                                  'Time', 'StopReason', 'Seed', 'Solver'}, 'Info fields');
  expect_true(any(strcmp(info.StopReason, {'converged', 'sweep_limit'})) && info.Time >= 0 && ...
              isequal(size(info.EnergyPerSweep), [1, info.Sweeps]), 'Info values');
  [~, ~, info] = ebq_label(p.unary, p.weights, 'linear', 'MaxSweeps', 1);
  expect_same({info.Sweeps, info.StopReason}, {1, 'sweep_limit'}, 'MaxSweeps 1');
  out = evalc('[~, ~, info] = ebq_label(p.unary, p.weights, ''linear'', ''Verbose'', true);');
  lines = regexp(out, 'ebq_label: sweep (\d+), energy (\S+), \S+ s', 'tokens');
  expect_true(numel(lines) == info.Sweeps && str2double(lines{end}{2}) == single(info.EnergyPerSweep(end)), ...
              'Verbose prints one line per sweep');
  out = evalc('ebq_label(p.unary, p.weights, ''linear'');');
  expect_same(out, '', 'silent by default');
  for switch_word = {'on', 'ON', 'off'}
    out = evalc('ebq_label(p.unary, p.weights, ''linear'', ''Verbose'', switch_word{1});');
    printed = numel(regexp(out, 'ebq_label: sweep \d+, energy', 'match'));
    expect_same(printed > 0, ~strcmpi(switch_word{1}, 'off'), ['Verbose ' switch_word{1}]);
  end
  % Threads: a grid large enough for moves built on several threads gives
  % the bits of one thread.
  big = problem(300, 260, 4, 5);
  [l1, e1, i1] = ebq_label(big.unary, big.weights, 'linear', 'Threads', 1, 'MaxSweeps', 2);
  [l4, e4, i4] = ebq_label(big.unary, big.weights, 'linear', 'Threads', 4, 'MaxSweeps', 2);
  [ld, ed] = ebq_label(big.unary, big.weights, 'linear', 'MaxSweeps', 2);
  expect_same({l4, e4, i4.EnergyPerSweep, ld, ed}, {l1, e1, i1.EnergyPerSweep, l1, e1}, ...
              'the same result for every thread count');
  % The guard: a truncated quadratic cost with expansion moves.
  for guard = [true, false]
    warning('off', 'ebq_label:notMetric');
    [~, e, info] = ebq_label(p.unary * 3, p.weights, 'quadratic', 'Truncation', 9, 'Guard', guard);
    warning('on', 'ebq_label:notMetric');
    if guard
      expect_true(e <= info.EnergyBefore && all(diff([info.EnergyBefore, info.EnergyPerSweep]) <= 0), ...
                  'guarded runs never raise the energy');
    else
      expect_same(info.MovesRefused, 0, 'no refusals without the guard');
    end
  end
end

function check_bounds()
% 'Tolerance' is the run cut after the first sweep that gains too little
% (0: the run to convergence; one beyond single precision is a double like
% any other); 'TimeLimit' returns the labels of the moves
% made, with their exact energies; 'Verbose', 2 prints within sweeps.
  p = problem(20, 20, 8, 1);
  args = {p.unary, p.weights * 5, 'linear', 'Moves', 'swap', 'Init', p.init};
  [l0, e0, i0] = ebq_label(args{:});
  expect_true(i0.Sweeps >= 5 && strcmp(i0.StopReason, 'converged'), 'a run of many sweeps');
  energies = [i0.EnergyBefore, i0.EnergyPerSweep];
  gains = -diff(energies) ./ abs(energies(1:end - 1));  % of each sweep, relative
  stopped_early = false;
  for tolerance = [0, min(gains(gains > 0)) / 2, gains(2) * 1.01, gains(1) * 1.01, 10, 1e39, realmax]
    what = sprintf('Tolerance %g', tolerance);
    [l, e, info] = ebq_label(args{:}, 'Tolerance', tolerance);
    sweeps = find(gains < tolerance | gains <= 0, 1);
    reason = {'tolerance', 'converged'}{1 + (gains(sweeps) <= 0)};
    [lc, ec, ic] = ebq_label(args{:}, 'MaxSweeps', sweeps);
    expect_same({l, e, info.EnergyPerSweep, info.Sweeps, info.Moves, info.StopReason}, ...
                {lc, ec, ic.EnergyPerSweep, sweeps, ic.Moves, reason}, what);
    stopped_early = stopped_early || sweeps < i0.Sweeps;
  end
  expect_true(stopped_early, 'a tolerance ends the run before convergence');
  [l, e, info] = ebq_label(args{:}, 'Tolerance', 0);
  expect_same({l, e, info.EnergyPerSweep, info.StopReason}, {l0, e0, i0.EnergyPerSweep, 'converged'}, ...
              'Tolerance 0 is the run to convergence');

  small = problem(6, 7, 5, 2);
  linear = single(abs((1:5)' - (1:5)));
  args = {small.unary, small.weights, 'linear', 'Init', small.init};
  [l, e, info] = ebq_label(args{:}, 'TimeLimit', 1e-9);
  expect_same({info.StopReason, info.Sweeps, info.Moves, size(info.EnergyPerSweep), l, e}, ...
              {'time_limit', 0, 0, [1 0], small.init, info.EnergyBefore}, ...
              'a time limit passed before the first move: the start');
  [ee, pair, data] = label_energy(as_columns(small.unary), label_pairs('grid', small.weights), linear, l(:));
  expect_same({e, info.PairEnergy, info.DataEnergy}, {double(ee), double(pair), double(data)}, ...
              'a time-limited run reports the energy of its labels');
  [l, e] = ebq_label(args{:});
  [l2, e2] = ebq_label(args{:}, 'TimeLimit', Inf);
  expect_same({l2, e2}, {l, e}, 'TimeLimit Inf is no limit');

  out = evalc('[~, ~, info] = ebq_label(args{:}, ''Verbose'', 2);');
  first = regexp(out, '^ebq_label: sweep 1, move 1 of 5, energy not known within a sweep \((\S+) at its start\), \S+ s\n', ...
                 'tokens', 'once');
  expect_true(~isempty(first) && str2double(first{1}) == info.EnergyBefore, ...
              'Verbose 2 begins with a line after the first move');
  expect_same(numel(regexp(out, 'ebq_label: sweep \d+, energy ', 'match')), info.Sweeps, ...
              'Verbose 2 prints the line of every sweep too');
end

function check_label_costs()
% Energies with label costs against an evaluation in Octave, in both forms;
% costs of 0 are none; costs that make labels not worth their price.
  p = problem(3, 4, 4, 5);
  U = as_columns(p.unary);
  per_label = [0.5 2 7.25 1.125];
  subsets = logical([1 1 0 0; 0 1 1 1; 0 0 0 1]');
  subset_cost = [3.5 0.25 6];
  forms = {p.unary, p.weights, label_pairs('grid', p.weights)
           U, grid_sparse(p.weights), []};
  forms{2, 3} = label_pairs('sparse', forms{2, 2});
  for f = 1:2
    for moves = {'expansion', 'swap'}
      what = sprintf('label costs, form %d, %s', f, moves{1});
      [labels, energy, info] = ebq_label(forms{f, 1}, forms{f, 2}, p.table, 'Init', p.init, ...
                                         'Moves', moves{1}, 'LabelCost', per_label, ...
                                         'LabelSubsets', subsets, 'LabelSubsetCost', subset_cost);
      e_before = label_energy(U, forms{f, 3}, p.table, p.init(:)) + ...
                 label_cost_energy(per_label, subsets, subset_cost, p.init);
      [e, pair, data] = label_energy(U, forms{f, 3}, p.table, labels(:));
      label_part = label_cost_energy(per_label, subsets, subset_cost, labels);
      expect_same(info.EnergyBefore, e_before, [what ': EnergyBefore']);
      expect_same({energy, info.PairEnergy, info.DataEnergy, info.LabelEnergy}, ...
                  {e + label_part, pair, data, label_part}, ...
                  [what ': Energy and its parts']);
      expect_same(info.LabelsUsed, unique(labels(:))', [what ': LabelsUsed']);
      expect_true(energy <= info.EnergyBefore, [what ': lowered']);
    end
  end
  % Costs of 0, as a scalar, a vector or subsets, are no costs at all.
  [l0, e0, i0] = ebq_label(p.unary, p.weights, p.table, 'Init', p.init);
  zero_forms = {{'LabelCost', 0}, {'LabelCost', zeros(1, 4)}, ...
                {'LabelSubsets', subsets, 'LabelSubsetCost', [0 0 0]}, {'LabelCost', []}};
  for k = 1:numel(zero_forms)
    [l1, e1, i1] = ebq_label(p.unary, p.weights, p.table, 'Init', p.init, zero_forms{k}{:});
    expect_same({l1, e1, i1.EnergyPerSweep, i1.LabelEnergy}, {l0, e0, i0.EnergyPerSweep, 0}, ...
                sprintf('zero label costs %d', k));
  end
  % A scalar cost is a cost for every label; a high one leaves fewer labels.
  [ls, es] = ebq_label(p.unary, p.weights, p.table, 'Init', p.init, 'LabelCost', 40);
  [lv, ev] = ebq_label(p.unary, p.weights, p.table, 'Init', p.init, 'LabelCost', repmat(40, 4, 1));
  expect_same({ls, es}, {lv, ev}, 'a scalar LabelCost is that cost for every label');
  expect_true(numel(unique(ls)) < numel(unique(l0)), 'label costs leave labels out');
  % They run on the general network; costs of 0 leave the grid solver in place.
  [~, ~, ig] = ebq_label(p.unary, p.weights, p.table, 'LabelCost', 40);
  [~, ~, i0] = ebq_label(p.unary, p.weights, p.table, 'LabelCost', 0, 'Solver', 'grid');
  expect_same({ig.Solver, i0.Solver}, {'general', 'grid'}, 'label costs take the general solver');
end

function check_helpers()
  rgb = zeros(3, 4, 3);
  rgb(:, 3:4, 1) = 10;                         % an edge between columns 2 and 3
  G = ebq_grid_weights(rgb, 'Lambda', 2);
  % Sigma: RMS over the 17 pairs, one in four crossing the edge (3 of 17).
  sigma = sqrt(3 * 100 / 17);
  expect_same(class(G), 'single', 'grid weights are single');
  expect_same(size(G), [3 4 2], 'H x W x 2');
  expect_same(G(:, :, 2), single([2 2 * exp(-100 / (2 * sigma ^ 2)) 2 0; 2 2 * exp(-100 / (2 * sigma ^ 2)) 2 0; ...
                                 2 2 * exp(-100 / (2 * sigma ^ 2)) 2 0]), 'contrast-sensitive weights');
  expect_same(G(:, :, 1), single([2 2 2 2; 2 2 2 2; 0 0 0 0]), 'outside entries are 0');
  G8 = ebq_grid_weights(zeros(2, 2), 'Connectivity', 8, 'Lambda', 3);
  expect_same(G8(:, :, 3:4), single(cat(3, [3 / sqrt(2) 0; 0 0], [0 3 / sqrt(2); 0 0])), ...
              'flat image: uniform Lambda / distance, diagonals too');
  W = ebq_pairwise(rgb, 'Lambda', 2);
  expect_same(W, grid_sparse(G), 'ebq_pairwise is the sparse form of the grid weights');
  expect_true(nnz(triu(W)) == 0, 'lower triangle only');
  expect_same(ebq_pairwise(rgb, 'Weights', 'uniform', 'Connectivity', 8), grid_sparse(ebq_grid_weights(zeros(3, 4), 'Connectivity', 8)), ...
              'uniform weights');
  expect_error(@() ebq_pairwise(rgb, 'Sigma', 0), '''Sigma'' must be a number greater than 0', 'Sigma 0');
  expect_error(@() ebq_grid_weights(rgb, 'Lamda', 1), ...
               'Unknown option ''Lamda''; the options are Connectivity, Lambda, Sigma, Spacing and Weights', 'helper option');
end

function check_warnings()
  p = problem(3, 4, 3, 2);
  U = as_columns(p.unary);
  upper = triu(grid_sparse(p.weights)', 1);
  diagonal = single([1 1 1; 1 0 1; 1 1 0]);
  cases = {
    {'ebq_label:upperTriangle'}, {U, upper, 'potts'}
    {'ebq_label:negativeWeights'}, {p.unary, -p.weights, 'potts'}
    {'ebq_label:negativeWeights'}, {U, -grid_sparse(p.weights), 'potts'}
    {'ebq_label:pairCostDiagonal', 'ebq_label:notSemiMetric'}, {p.unary, p.weights, diagonal, 'Moves', 'swap'}
    {'ebq_label:notMetric'}, {p.unary, p.weights, 'quadratic'}
    {'ebq_label:notMetric'}, {p.unary, p.weights, single([0 1 3; 1 0 1; 3 1 0])}
    {'ebq_label:notSemiMetric'}, {p.unary, p.weights, single([0 1 2; 2 0 1; 1 2 0]), 'Moves', 'swap'}
    {'ebq_label:oneLabel'}, {p.unary(:, :, 1), p.weights, 'potts'}
    {'ebq_label:oneLabel'}, {U, [], 'linear'}
    {'ebq_label:truncationIgnored'}, {p.unary, p.weights, 'potts', 'Truncation', 1}
    {'ebq_label:truncationIgnored'}, {p.unary, p.weights, 'Potts', 'Truncation', 7.5}
  };
  for k = 1:rows(cases)
    ids = cases{k, 1};
    what = strjoin(ids, ', ');
    out = evalc('ebq_label(cases{k, 2}{:});');
    expect_same(numel(strfind(out, 'warning: ebq_label: ')), numel(ids), [what ': once each']);
    % Each expected warning, turned into an error, stops the call; Octave
    % stays fit for the next call.
    for id = ids
      warning('error', id{1});
      expect_error(@() ebq_label(cases{k, 2}{:}), '', [id{1} ' given']);
      warning('on', id{1});
    end
  end
  for quiet = {{p.unary, p.weights, 'linear'}, {p.unary, p.weights, 'potts', 'Truncation', Inf}, ...
               {p.unary, p.weights, 'potts', 'Truncation', 0.5}, {p.unary, p.weights, 'linear', 'Truncation', 1}}
    lastwarn('');
    evalc('ebq_label(quiet{1}{:});');
    expect_same(lastwarn(), '', 'no warning for a metric with positive weights and a truncation that acts');
  end
  % A truncation of 1 changes no Potts cost; 0.5 halves them as a scale does.
  warning('off', 'ebq_label:truncationIgnored');
  [l1, e1] = ebq_label(p.unary, p.weights, 'potts', 'Scale', 0.5, 'Truncation', 1);
  warning('on', 'ebq_label:truncationIgnored');
  [l2, e2] = ebq_label(p.unary, p.weights, 'potts', 'Scale', 0.5);
  [l3, e3] = ebq_label(p.unary, p.weights, 'potts', 'Truncation', 0.5);
  expect_same({l1, e1, l3, e3}, {l2, e2, l2, e2}, 'Truncation with potts: none from 1 on, a scale below');
  expect_same(ebq_label(single(ones(2, 1, 2)), [], 'potts'), [1; 1], 'Octave still answers after warnings as errors');
  out = evalc('l = ebq_label(U, [], ''linear'');');
  expect_true(~isempty(strfind(out, 'Unary is a 3 x 12 matrix, read as an image with one label')) && ...
              ~isempty(strfind(out, 'H x W x L')) && ~isempty(strfind(out, 'sparse N x N Pairwise')) && ...
              isequal(l, ones(3, 12)), 'a 2-D Unary: one label, and what to pass instead');
end

function check_refusals()
  p = problem(3, 4, 3, 4);
  U = as_columns(p.unary);
  P = grid_sparse(p.weights);
  g = {p.unary, p.weights, p.table};
  nan_unary = p.unary; nan_unary(2, 3, 1) = NaN;
  ninf_unary = U; ninf_unary(3, 5) = -Inf;
  nan_weights = p.weights; nan_weights(1, 2, 2) = NaN;
  nan_sparse = P; nan_sparse(2, 1) = NaN;
  inf_table = p.table; inf_table(1, 3) = Inf;
  blocked_pixel = p.unary; blocked_pixel(2, 3, :) = Inf; blocked_pixel(1, 1, 1:2) = Inf;
  blocked_site = double(U); blocked_site(:, 7) = [Inf; 1e300; Inf];  % 1e300 is Inf in single
  prefix = 'ebq_label: ';
  cases = {
    {p.unary, p.weights}, 'Usage: [Labels, Energy, Info] = ebq_label(Unary, Pairwise, PairCost, Name, Value, ...)'
    {g{:}, 'Moves'}, 'Options come in Name, Value pairs; the last name has no value'
    {g{:}, 3, 1}, 'Argument 4 must be an option name (text), such as ''Moves'''
    {g{:}, 'Mvoes', 'swap'}, 'Unknown option ''Mvoes''; the options are Moves, MaxSweeps, Tolerance, TimeLimit, Init, RandomOrder, Seed, Verbose, Connectivity, Guard, Threads, Scale, Truncation, Solver, LabelCost, LabelSubsets and LabelSubsetCost'
    {g{:}, 'Moves', 'jump'}, '''Moves'' must be ''expansion'' or ''swap'''
    {g{:}, 'MaxSweeps', 1.5}, '''MaxSweeps'' must be a whole number of sweeps, 0 or more (Inf: no limit)'
    {g{:}, 'MaxSweeps', -1}, '''MaxSweeps'' must be a whole number of sweeps, 0 or more (Inf: no limit)'
    {g{:}, 'Tolerance', -1e-3}, '''Tolerance'' must be a finite number, 0 or more'
    {g{:}, 'Tolerance', NaN}, '''Tolerance'' must be a finite number, 0 or more'
    {g{:}, 'Tolerance', Inf}, '''Tolerance'' must be a finite number, 0 or more'
    {g{:}, 'TimeLimit', 0}, '''TimeLimit'' must be a number greater than 0 (Inf: no limit)'
    {g{:}, 'TimeLimit', -2}, '''TimeLimit'' must be a number greater than 0 (Inf: no limit)'
    {g{:}, 'TimeLimit', NaN}, '''TimeLimit'' must be a number greater than 0 (Inf: no limit)'
    {g{:}, 'TimeLimit', [1 2]}, '''TimeLimit'' must be a number greater than 0 (Inf: no limit)'
    {g{:}, 'Verbose', 'yes'}, '''Verbose'' must be a whole number from 0 to 2, true, false, ''on'' or ''off'''
    {g{:}, 'Verbose', 3}, '''Verbose'' must be a whole number from 0 to 2, true, false, ''on'' or ''off'''
    {g{:}, 'Verbose', 1.5}, '''Verbose'' must be a whole number from 0 to 2, true, false, ''on'' or ''off'''
    {g{:}, 'Guard', [1 1]}, '''Guard'' must be true or false (a logical or numeric scalar, or ''on'' or ''off'')'
    {g{:}, 'Threads', 0}, '''Threads'' must be a whole number from 1 to 1024'
    {g{:}, 'Threads', 2.5}, '''Threads'' must be a whole number from 1 to 1024'
    {g{:}, 'Seed', -3, 'RandomOrder', true}, '''Seed'' must be a whole number from 0 to 2^64 - 1'
    {g{:}, 'Seed', 3}, '''Seed'' applies with ''RandomOrder'', true'
    {g{:}, 'Connectivity', 5}, '''Connectivity'' must be 4, 8, 6 or 26'
    {g{:}, 'Connectivity', 6}, '''Connectivity'', 6 is for a volume (a 4-D Unary, H x W x D x L); an image (Unary H x W x L) is 4- or 8-connected'
    {g{:}, 'Solver', 'fast'}, '''Solver'' must be ''auto'', ''grid'' or ''general'''
    {U, P, p.table, 'Solver', 'grid'}, '''Solver'', ''grid'' needs a grid (an image grid of 4 or 8 neighbours, or a volume of 6 or 26); a sparse Pairwise runs on the general solver (''auto'' or ''general'')'
    {g{:}, 'Connectivity', 8}, '''Connectivity'', 8 needs Pairwise H x W x 4 (or [] or a scalar); it has 2 layers'
    {p.unary, zeros(3, 4, 4), p.table, 'Connectivity', 4}, 'Pairwise has 4 layers (8-connected weights) but ''Connectivity'' is 4'
    {U, P, p.table, 'Connectivity', 4}, '''Connectivity'' applies to the image grid; a sparse Pairwise lists the pairs itself'
    {p.unary, p.weights, 'potts', 'Scale', -1}, '''Scale'' must be a finite number, 0 or more'
    {p.unary, p.weights, 'potts', 'Truncation', NaN}, '''Truncation'' must be a number, 0 or more (Inf: no truncation)'
    {g{:}, 'Scale', 2}, '''Scale'' and ''Truncation'' apply to ''potts'', ''linear'' and ''quadratic'', not to a PairCost table'
    {blocked_pixel, [], 'potts'}, 'Unary(2, 3, :) is Inf for every label: pixel (2, 3) can take no label (a site needs at least one label of finite cost)'
    {blocked_site, P, 'potts'}, 'Unary(:, 7) is Inf for every label: site 7 can take no label (a site needs at least one label of finite cost)'
    {U', P, 'potts'}, 'Pairwise must be N x N with N = 3, the number of sites (columns of Unary); it is 12 x 12. Unary is 12 x 3: if its rows are the 12 sites, pass Unary'' (L x N, a column per site)'
    {U, sparse(3, 3), 'potts'}, 'Pairwise must be N x N with N = 12, the number of sites (columns of Unary); it is 3 x 3'
    {{1}, [], 'potts'}, 'Unary must be a full real numeric or logical array: an H x W x L array (an image of H x W pixels, L labels), an H x W x D x L array (a volume of H x W x D voxels) or, with a sparse Pairwise, an L x N matrix (L labels, N sites)'
    {complex(p.unary), [], 'potts'}, 'Unary must be a full real numeric or logical array: an H x W x L array (an image of H x W pixels, L labels), an H x W x D x L array (a volume of H x W x D voxels) or, with a sparse Pairwise, an L x N matrix (L labels, N sites)'
    {zeros(2, 2, 2, 2, 2), [], 'potts'}, 'Unary must be an H x W x L array (an image of H x W pixels, L labels), an H x W x D x L array (a volume of H x W x D voxels) or, with a sparse Pairwise, an L x N matrix (L labels, N sites); it is 2 x 2 x 2 x 2 x 2'
    {p.unary, P, p.table}, 'With a sparse Pairwise, Unary must be an L x N matrix (L labels, N sites); it is 3 x 4 x 3'
    {zeros(3, 4, 0), [], 'potts'}, 'Unary must have at least one label'
    {nan_unary, [], 'potts'}, 'Unary must not hold NaN or -Inf (Inf forbids a label): Unary(2, 3, 1) is NaN'
    {ninf_unary, P, 'potts'}, 'Unary must not hold NaN or -Inf (Inf forbids a label): Unary(3, 5) is -Inf'
    {U, sparse(12, 13), 'potts'}, 'Pairwise must be N x N with N = 12, the number of sites (columns of Unary); it is 12 x 13'
    {U, nan_sparse, 'potts'}, 'Pairwise weights must be finite: Pairwise(2, 1) is NaN'
    {U, sparse(complex(full(P), 1)), 'potts'}, 'A sparse Pairwise must be real, of class double or logical'
    {p.unary, zeros(3, 4), 'potts'}, 'Pairwise must be [], a scalar, or 3 x 4 x 2 weights (3 x 4 x 4 for 8-connectivity) for the 3 x 4 image of Unary, or sparse for a general graph; it is 3 x 4'
    {p.unary, nan_weights, 'potts'}, 'Pairwise weights must be finite: Pairwise(1, 2, 2) is NaN'
    {p.unary, Inf, 'potts'}, 'Pairwise weights must be finite: the scalar Pairwise is Inf'
    {p.unary, 'abc', 'potts'}, 'Pairwise must be sparse (general graph), [], a scalar or an H x W x K array of weights (real numeric or logical)'
    {p.unary, [], 'pots'}, 'PairCost must be an L x L table or one of ''potts'', ''linear'' and ''quadratic''; ''pots'' is none of them'
    {p.unary, [], zeros(2)}, 'PairCost must be L x L with L = 3 labels; it is 2 x 2'
    {p.unary, [], {1}}, 'PairCost must be an L x L table or one of ''potts'', ''linear'' and ''quadratic'' (a full real numeric or logical matrix)'
    {p.unary, [], inf_table}, 'PairCost values must be finite: PairCost(1, 3) is Inf'
    {g{:}, 'Init', ones(1, 11)}, '''Init'' must have 12 elements, one label per site; it has 11'
    {g{:}, 'Init', zeros(3, 4)}, '''Init'' values must be labels from 1 to 3; element 1 is 0'
    {g{:}, 'Init', [ones(1, 6), 1.5, ones(1, 5)]}, '''Init'' values must be labels from 1 to 3; element 7 is 1.5'
    {g{:}, 'Init', {1}}, '''Init'' must be a full real numeric or logical array of labels'
    {g{:}, 'LabelCost', ones(3)}, '''LabelCost'' is an L x L matrix, but label costs are one per label: give a scalar or a vector of L = 3 costs (the L x L Labelcost table of the plug-ins has no use here; neighbour costs go into PairCost)'
    {g{:}, 'LabelCost', [1 2]}, '''LabelCost'' must be a scalar or a vector of L = 3 costs, one per label; it is 1 x 2'
    {g{:}, 'LabelCost', ones(3, 2)}, '''LabelCost'' must be a scalar or a vector of L = 3 costs, one per label; it is 3 x 2'
    {g{:}, 'LabelCost', [1 NaN 2]}, '''LabelCost''(2) is NaN: label costs must be finite and not negative'
    {g{:}, 'LabelCost', Inf}, '''LabelCost''(1) is Inf: label costs must be finite and not negative'
    {g{:}, 'LabelCost', [1 2 1e39]}, '''LabelCost''(3) is 1e+39, beyond single precision: label costs must be finite and not negative'
    {g{:}, 'LabelCost', [0 -1 0]}, '''LabelCost''(2) is -1: label costs must be finite and not negative'
    {g{:}, 'LabelCost', 'abc'}, '''LabelCost'' must be a full real numeric array: a scalar for every label or a vector of L = 3 costs'
    {g{:}, 'LabelSubsets', true(3, 1)}, '''LabelSubsets'' needs ''LabelSubsetCost'', one cost per subset (column)'
    {g{:}, 'LabelSubsetCost', 1}, '''LabelSubsetCost'' needs ''LabelSubsets'', the subsets it prices'
    {g{:}, 'LabelSubsets', true(2, 1), 'LabelSubsetCost', 1}, '''LabelSubsets'' must be an L x K logical or 0/1 matrix with L = 3 rows, one column per subset; it is 2 x 1'
    {g{:}, 'LabelSubsets', [1 0; 2 1; 0 0], 'LabelSubsetCost', [1 1]}, '''LabelSubsets'' values must be 0 or 1 (or logical): LabelSubsets(2, 1) is 2'
    {g{:}, 'LabelSubsets', logical([1 0; 1 0; 0 0]), 'LabelSubsetCost', [1 1]}, '''LabelSubsets''(:, 2) is empty: a label subset needs at least one label'
    {g{:}, 'LabelSubsets', true(3, 2), 'LabelSubsetCost', [1 1 1]}, '''LabelSubsetCost'' must be a vector of K = 2 costs, one per column of ''LabelSubsets''; it is 1 x 3'
    {g{:}, 'LabelSubsets', true(3, 2), 'LabelSubsetCost', [1 -2]}, '''LabelSubsetCost''(2) is -2: label costs must be finite and not negative'
    {g{:}, 'Solver', 'grid', 'LabelCost', 1}, '''Solver'', ''grid'' has no label costs (their extra nodes are no grid); a problem with label costs above 0 runs on the general solver (''auto'' or ''general'')'
  };
  for k = 1:rows(cases)
    expect_error(@() ebq_label(cases{k, 1}{:}), [prefix cases{k, 2}], sprintf('refusal %d (%s)', k, cases{k, 2}));
  end
  expect_error(@() four_outputs(g), [prefix 'At most three outputs: Labels, Energy and Info'], 'four outputs');
  try
    ebq_label(nan_unary, [], 'potts');
  catch err
    expect_same(err.identifier, 'ebq_label:badInput', 'refusals carry an identifier');
  end
end

function four_outputs(g)
  [a, b, c, d] = ebq_label(g{:});
end
