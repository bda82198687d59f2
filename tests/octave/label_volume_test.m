function label_volume_test(plugin_dir)
% ebq_label on volumes (a 4-D Unary H x W x D x L): on the general solver
% the same run, bit for bit, as the same pairs given as a sparse Pairwise
% written from the layer definitions of the help text, for both
% connectivities and every weight form; on the grid solver ('auto') the
% same labels and energies with integer costs; depth 1 is the image grid;
% Labels, Init and Info; every refusal of the volume form with its message.
  text = help('ebq_label');
  expect_true(~isempty(strfind(text, 'H x W x D x 13')) && ~isempty(strfind(text, '6 or 26 for a volume')), ...
              'help ebq_label explains volumes');
  state = warning();
  warning('off', 'ebq_label:notMetric');
  warning('off', 'ebq_label:notSemiMetric');
  check_sparse_equality();
  check_grid_solver();
  check_depth_one();
  check_refusals();
  warning(state);
end

function offsets = layer_offsets(connectivity)
% The layers as the help text gives them: layer k links (i, j, k) with
% (i + di, j + dj, k + dk).
  if connectivity == 6
    offsets = [1 0 0; 0 1 0; 0 0 1];
  else
    offsets = [1 0 0; 0 1 0; 1 1 0; 1 -1 0; 0 0 1; -1 0 1; 1 0 1; 0 -1 1; 0 1 1; ...
               -1 -1 1; 1 -1 1; -1 1 1; 1 1 1];
  end
end

function P = volume_sparse(W, connectivity)
% The sparse Pairwise of a volume's pairs weighed by the layers W (H x W x D x
% K), each pair stored once below the diagonal.
  [h, w, d, ~] = size(W);
  offsets = layer_offsets(connectivity);
  r = []; c = []; v = [];
  for k = 1:rows(offsets)
    for z = 1:d
      for j = 1:w
        for i = 1:h
          q = [i, j, z] + offsets(k, :);
          if all(q >= 1) && q(1) <= h && q(2) <= w && q(3) <= d
            a = sub2ind([h, w, d], i, j, z);
            b = sub2ind([h, w, d], q(1), q(2), q(3));
            r(end + 1) = max(a, b); c(end + 1) = min(a, b); v(end + 1) = W(i, j, z, k);
          end
        end
      end
    end
  end
  P = sparse(r, c, double(v), h * w * d, h * w * d);
end

function p = volume_problem(h, w, d, L, connectivity, seed)
  rand('state', seed);
  p.unary = single(floor(rand(h, w, d, L) * 1000) / 37);
  K = rows(layer_offsets(connectivity));
  p.weights = single(0.1 * (1 + floor(rand(h, w, d, K) * 20)));
  p.table = single(floor(rand(L) * 9) / 4);
  p.table(1:L + 1:end) = 0;
  p.init = floor(rand(h, w, d) * L) + 1;
end

function check_sparse_equality()
  for connectivity = [6 26]
    for size_case = {[3 4 2], [2 3 4], [3 1 2], [1 1 5]}
      sz = size_case{1};
      p = volume_problem(sz(1), sz(2), sz(3), 3, connectivity, connectivity + sum(sz));
      n = prod(sz);
      U = reshape(permute(p.unary, [4 1 2 3]), 3, n);
      what = sprintf('%d x %d x %d, %d-connected', sz, connectivity);
      for moves = {'expansion', 'swap'}
        [labels, energy, info] = ebq_label(p.unary, p.weights, p.table, 'Moves', moves{1}, 'Init', p.init, ...
                                           'Solver', 'general');
        [l2, e2, i2] = ebq_label(U, volume_sparse(p.weights, connectivity), p.table, 'Moves', moves{1}, ...
                                 'Init', p.init);
        expect_same(size(labels), sz, [what ': Labels is H x W x D']);
        expect_same({labels(:), energy, info.EnergyBefore, info.EnergyPerSweep, info.Moves}, ...
                    {l2, e2, i2.EnergyBefore, i2.EnergyPerSweep, i2.Moves}, [what ', ' moves{1} ': as the sparse Pairwise']);
      end
      % A scalar weight, [] and 'Connectivity' given: the same pairs.
      ones_layers = ones(size(p.weights), 'single');
      [l1, e1] = ebq_label(p.unary, 2.5, 'potts', 'Connectivity', connectivity, 'Solver', 'general');
      [l2, e2] = ebq_label(U, volume_sparse(2.5 * ones_layers, connectivity), 'potts');
      expect_same({l1(:), e1}, {l2, e2}, [what ': a scalar weight']);
      [l1, e1] = ebq_label(p.unary, [], 'linear', 'Connectivity', connectivity, 'Solver', 'general');
      [l2, e2] = ebq_label(U, volume_sparse(ones_layers, connectivity), 'linear');
      expect_same({l1(:), e1}, {l2, e2}, [what ': []']);
    end
  end
  % Entries that point outside the volume are not read, and 6 is the default.
  p = volume_problem(3, 4, 2, 3, 6, 5);
  W = p.weights; W(3, :, :, 1) = NaN; W(:, 4, :, 2) = NaN; W(:, :, 2, 3) = NaN;
  [labels, energy] = ebq_label(p.unary, W, p.table);
  [l2, e2] = ebq_label(p.unary, p.weights, p.table, 'Connectivity', 6);
  expect_same({labels, energy}, {l2, e2}, 'entries outside the volume are not read');
end

function check_grid_solver()
% Integer costs and weights: every sum is exact and both solvers report the
% minimal source side of every move, so the runs agree exactly.
  for connectivity = [6 26]
    for size_case = {[5 6 9], [1 1 7], [4 1 6]}
      sz = size_case{1};
      p = volume_problem(sz(1), sz(2), sz(3), 4, connectivity, 3 * connectivity + sum(sz));
      unary = round(p.unary);
      weights = round(4 * p.weights);
      table = round(4 * p.table);
      what = sprintf('%d x %d x %d, %d-connected', sz, connectivity);
      for moves = {'expansion', 'swap'}
        [lg, eg, ig] = ebq_label(unary, weights, table, 'Moves', moves{1}, 'Init', p.init);
        [ln, en, in] = ebq_label(unary, weights, table, 'Moves', moves{1}, 'Init', p.init, 'Solver', 'general');
        [lf, ef, jf] = ebq_label(unary, weights, table, 'Moves', moves{1}, 'Init', p.init, 'Solver', 'grid');
        expect_same({ig.Solver, in.Solver, jf.Solver}, {'grid', 'general', 'grid'}, [what ': the solvers']);
        expect_same({lg, eg, ig.EnergyPerSweep, lf, ef}, {ln, en, in.EnergyPerSweep, lg, eg}, ...
                    [what ', ' moves{1} ': the grid solver gives the general solver''s run']);
      end
    end
  end
end

function check_depth_one()
% H x W x 1 x L is the image H x W x L: 6 is 4 and 26 is 8 with the image's
% layers first.
  rand('state', 9);
  unary = single(floor(rand(4, 5, 1, 3) * 100) / 7);
  W = single(0.25 * (1 + floor(rand(4, 5, 1, 13) * 8)));
  table = single([0 1 3; 2 0 1; 4 1 0]);
  [l1, e1, i1] = ebq_label(unary, W(:, :, :, 1:3), table);
  [l2, e2, i2] = ebq_label(reshape(unary, 4, 5, 3), reshape(W(:, :, :, 1:2), 4, 5, 2), table);
  expect_same({l1, e1, i1.EnergyPerSweep}, {l2, e2, i2.EnergyPerSweep}, 'depth 1, 6-connected: the 4-connected image');
  [l1, e1, i1] = ebq_label(unary, W, table, 'Moves', 'swap');
  [l2, e2, i2] = ebq_label(reshape(unary, 4, 5, 3), reshape(W(:, :, :, 1:4), 4, 5, 4), table, 'Moves', 'swap');
  expect_same({l1, e1, i1.EnergyPerSweep}, {l2, e2, i2.EnergyPerSweep}, 'depth 1, 26-connected: the 8-connected image');
  % A volume without planes runs as an empty problem, as one without rows.
  for s = {[4 5 0 3], [0 5 2 3]}
    [l, e, info] = ebq_label(zeros(s{1}, 'single'), [], 'potts', 'Connectivity', 6);
    expect_same({size(l), e, info.EnergyBefore}, {s{1}(1:3), 0, 0}, sprintf('a %d x %d x %d volume', s{1}(1:3)));
  end
end

function check_refusals()
  p = volume_problem(3, 4, 2, 3, 6, 7);
  v = {p.unary, p.weights, p.table};
  nan_unary = p.unary; nan_unary(2, 3, 2, 1) = NaN;
  nan_weights = p.weights; nan_weights(1, 2, 1, 3) = NaN;
  blocked = p.unary; blocked(2, 1, 2, :) = Inf;
  prefix = 'ebq_label: ';
  cases = {
    {p.unary, rand(3, 4, 2, 'single'), p.table}, 'Pairwise must be [], a scalar, or 3 x 4 x 2 x 3 weights (3 x 4 x 2 x 13 for 26-connectivity) for the 3 x 4 x 2 volume of Unary, or sparse for a general graph; it is 3 x 4 x 2'
    {p.unary, rand(3, 4, 2, 4, 'single'), p.table}, 'Pairwise must be [], a scalar, or 3 x 4 x 2 x 3 weights (3 x 4 x 2 x 13 for 26-connectivity) for the 3 x 4 x 2 volume of Unary, or sparse for a general graph; it is 3 x 4 x 2 x 4'
    {v{:}, 'Connectivity', 4}, '''Connectivity'', 4 is for an image (Unary H x W x L); a volume (a 4-D Unary, H x W x D x L) is 6- or 26-connected'
    {p.unary, [], p.table, 'Connectivity', 8}, '''Connectivity'', 8 is for an image (Unary H x W x L); a volume (a 4-D Unary, H x W x D x L) is 6- or 26-connected'
    {v{:}, 'Connectivity', 26}, 'Pairwise has 3 layers (6-connected weights) but ''Connectivity'' is 26'
    {p.unary, rand(3, 4, 2, 13), p.table, 'Connectivity', 6}, 'Pairwise has 13 layers (26-connected weights) but ''Connectivity'' is 6'
    {p.unary, {1}, p.table}, 'Pairwise must be [], a scalar or an H x W x D x K array of weights (real numeric or logical) for a volume, or sparse for a general graph'
    {nan_unary, [], 'potts'}, 'Unary must not hold NaN or -Inf (Inf forbids a label): Unary(2, 3, 2, 1) is NaN'
    {blocked, [], 'potts'}, 'Unary(2, 1, 2, :) is Inf for every label: voxel (2, 1, 2) can take no label (a site needs at least one label of finite cost)'
    {p.unary, nan_weights, 'potts'}, 'Pairwise weights must be finite: Pairwise(1, 2, 1, 3) is NaN'
    {p.unary, -Inf, 'potts'}, 'Pairwise weights must be finite: the scalar Pairwise is -Inf'
    {v{:}, 'Init', ones(3, 4)}, '''Init'' must have 24 elements, one label per site; it has 12'
  };
  for k = 1:rows(cases)
    expect_error(@() ebq_label(cases{k, 1}{:}), [prefix cases{k, 2}], sprintf('refusal %d (%s)', k, cases{k, 2}));
  end
  % Init of any shape with H*W*D elements, and Octave still answers.
  [labels, energy] = ebq_label(v{:}, 'Init', p.init(:));
  [l2, e2] = ebq_label(v{:}, 'Init', p.init);
  expect_same({labels, energy}, {l2, e2}, 'Init as a column');
end
