function grid_weights_test(plugin_dir)
% ebq_grid_weights on images and volumes: bit for bit against a pair-by-pair
% evaluation of the formula in its documented order, a depth-1 volume against
% the 2-D grid, and every refusal with its message.
  check_against_reference();
  check_depth_one();
  check_sparse_form();
  check_refusals();
  check_extreme_sigmas();
end

function check_extreme_sigmas()
% 2 Sigma^2 that underflows to 0 or overflows to Inf: equal neighbours
% (0 / 0) and neighbours whose squared difference overflows (Inf / Inf) get
% Lambda, the formula's limit; other neighbours get its limit too.
  column = [0; 0; 1; 1e200; 1e200];
  cases = {
    1e-200, [3; 0; 0; 3; 0]
    Inf, [3; 3; 3; 3; 0]
    [], [3; 3; 3; 3; 0]  % the default Sigma is Inf here
  };
  for k = 1:rows(cases)
    options = {'Lambda', 3};
    if ~isempty(cases{k, 1}), options = [options, {'Sigma', cases{k, 1}}]; end
    W = ebq_grid_weights(column, options{:});
    expect_same(W(:, 1, 1), single(cases{k, 2}), sprintf('Sigma %g: the limits', cases{k, 1}));
    expect_true(~any(W(:, 1, 2)), sprintf('Sigma %g: no pair within a column of one', cases{k, 1}));
  end
end

function check_against_reference()
  rand('state', 7);
  grey = rand(5, 6) * 255;
  colour = rand(4, 6, 3) * 255;
  colour(2, 3, 2) = NaN;
  volume = rand(4, 5, 3) * 100;
  volume(rand(size(volume)) < 0.1) = NaN;
  channels = rand(3, 4, 5, 2) * 10;
  cases = {
    % what, image, connectivity, options
    '4-connected grey', grey, 4, {}
    '8-connected colour with NaN', colour, 8, {'Lambda', 20}
    '8-connected, Spacing', grey, 8, {'Spacing', [0.5 2]}
    '6-connected volume with NaN', volume, 6, {}
    '26-connected volume with NaN', volume, 26, {'Lambda', 3}
    '26-connected channels, Spacing, Sigma', channels, 26, {'Spacing', [0.7 0.7 2.5], 'Sigma', 4}
    '6-connected channels, uniform', channels, 6, {'Weights', 'uniform', 'Spacing', [1 2 3]}
    '26-connected, flat', ones(3, 3, 3), 26, {'Lambda', 2}
    '26-connected, uint8', uint8(volume), 26, {}
    '6-connected, one row of voxels', rand(1, 5, 1, 2), 6, {}
  };
  for k = 1:rows(cases)
    [what, image, connectivity, options] = cases{k, :};
    got = ebq_grid_weights(image, 'Connectivity', connectivity, options{:});
    expected = reference(image, connectivity, options);
    expect_same(size(got), size(expected), [what ': size']);
    expect_same(class(got), 'single', [what ': single']);
    if isequal(size(got), size(expected))
      differ = nnz(typecast(got(:), 'uint32') ~= typecast(expected(:), 'uint32'));
      expect_true(differ == 0, sprintf('%s: %d of %d weights differ in their bits', what, differ, numel(got)));
    end
  end
end

function check_depth_one()
  rand('state', 9);
  image = rand(5, 4, 3) * 10;
  image(2, 2, 1) = NaN;
  for pair = {[4 6], [8 26]}
    planar = ebq_grid_weights(image, 'Connectivity', pair{1}(1));
    deep = ebq_grid_weights(reshape(image, 5, 4, 1, 3), 'Connectivity', pair{1}(2));
    layers = size(planar, 3);
    what = sprintf('depth 1, %d-connected', pair{1}(2));
    expect_same(size(deep), [5 4 1 size(deep, 4)], [what ': H x W x 1 x K']);
    expect_same(reshape(deep(:, :, 1, 1:layers), size(planar)), planar, [what ': the 2-D layers']);
    expect_true(~any(reshape(deep(:, :, 1, layers + 1:end), [], 1)), [what ': nothing across planes']);
  end
end

function check_sparse_form()
% ebq_pairwise of a volume: every pair of every layer once, below the
% diagonal, voxel (i, j, k) being site i + (j-1) H + (k-1) H W.
  rand('state', 11);
  volume = rand(4, 3, 5, 2);
  for connectivity = [6 26]
    [G, offsets] = ebq_grid_weights(volume, 'Connectivity', connectivity, 'Spacing', [1 2 1]);
    expect_same(offsets, documented_offsets(connectivity), sprintf('%d-connected: the offsets', connectivity));
    W = ebq_pairwise(volume, 'Connectivity', connectivity, 'Spacing', [1 2 1]);
    expected = sparse(60, 60);
    for layer = 1:size(G, 4)
      for k = 1:5
        for j = 1:3
          for i = 1:4
            q = [i j k] + offsets(layer, :);
            if all(q >= 1) && all(q <= [4 3 5])
              p = sub2ind([4 3 5], i, j, k);
              r = sub2ind([4 3 5], q(1), q(2), q(3));
              expected(max(p, r), min(p, r)) = G(i, j, k, layer);
            end
          end
        end
      end
    end
    expect_same(W, double(expected), sprintf('%d-connected: ebq_pairwise is the sparse form', connectivity));
  end
end

function check_refusals()
  prefix = 'ebq_grid_weights:badInput';
  cases = {
    {rand(3, 4, 2, 2)}, ...
      'IMAGE has 4 dimensions: an image is H x W or H x W x C, and an array is read as a volume only with ''Connectivity'', 6 or 26'
    {rand(2, 2, 2, 2, 2), 'Connectivity', 6}, ...
      'IMAGE must be an H x W x D volume, or H x W x D x C with channels; it has 5 dimensions'
    {[1 Inf; 2 3]}, 'IMAGE must not hold Inf (NaN marks pixels without neighbours)'
    {rand(3), 'Connectivity', 5}, '''Connectivity'' must be 4 or 8 (an image), or 6 or 26 (a volume)'
    {rand(3, 3, 3), 'Connectivity', 6, 'Spacing', [1 1]}, '''Spacing'' of a volume must be [sy sx sz], 3 numbers'
    {rand(3), 'Spacing', [1 1 1]}, ...
      '''Spacing'' of an image must be [sy sx], 2 numbers (a volume needs ''Connectivity'', 6 or 26)'
    {rand(3, 3, 3), 'Connectivity', 26, 'Spacing', [1 0 1]}, '''Spacing'' must be finite numbers greater than 0'
    {rand(3), 'Spacing', [1 -1]}, '''Spacing'' must be finite numbers greater than 0'
    {rand(3), 'Spacing', [1 Inf]}, '''Spacing'' must be finite numbers greater than 0'
    {rand(3), 'Spacing', 'ab'}, '''Spacing'' must be finite numbers greater than 0'
    {[1+2i 3; 4 5]}, 'IMAGE must be a real numeric or logical array, not complex double'
    {{1, 2}}, 'IMAGE must be a real numeric or logical array, not cell'
    {'ab'}, 'IMAGE must be a real numeric or logical array, not char'
    {rand(3), 'Lambda', 1e39}, ...
      '''Lambda'' / distance must be finite in single precision; 1e+39 over distance 1 is not'
    {rand(3, 4, 5), 'Connectivity', 6, 'Lambda', 0, 'Spacing', [1 1e-200 1]}, ...
      '''Lambda'' / distance must be finite in single precision; 0 over distance 0 is not'
  };
  for k = 1:rows(cases)
    args = cases{k, 1};
    expect_error(@() ebq_grid_weights(args{:}), cases{k, 2}, sprintf('refusal %d', k), prefix);
  end
end

function W = reference(image, connectivity, options)
% The formula pair by pair: squares over the channels first to last, the
% default Sigma a sum layer after layer, each in column-major order of the
% first voxel, the weight Lambda * exp(-d2 / (2 * Sigma ^ 2)) / distance.
  opts = struct('Lambda', 1, 'Sigma', [], 'Spacing', [], 'Weights', 'contrast');
  for k = 1:2:numel(options)
    opts.(options{k}) = options{k + 1};
  end
  volume = connectivity == 6 || connectivity == 26;
  v = double(image);
  if volume
    [h, w, d, c] = size(v);
  else
    [h, w, c] = size(v);
    d = 1;
    v = reshape(v, h, w, 1, c);
  end
  spacing = opts.Spacing;
  if isempty(spacing)
    spacing = ones(1, 2 + volume);
  end
  spacing(end + 1:3) = 1;
  offsets = documented_offsets(connectivity);
  K = rows(offsets);
  squared = NaN(h, w, d, K);
  total = 0;
  count = 0;
  for k = 1:K
    for kk = 1:d
      for j = 1:w
        for i = 1:h
          q = [i j kk] + offsets(k, :);
          if all_inside(q, [h w d])
            s = 0;
            for ch = 1:c
              diff = v(i, j, kk, ch) - v(q(1), q(2), q(3), ch);
              s = s + diff * diff;
            end
            squared(i, j, kk, k) = s;
            if ~isnan(s)
              total = total + s;
              count = count + 1;
            end
          end
        end
      end
    end
  end
  sigma = opts.Sigma;
  if isempty(sigma)
    sigma = sqrt(total / count);
  end
  uniform = strcmp(opts.Weights, 'uniform') || ~(sigma > 0);
  W = zeros(h, w, d, K, 'single');
  for k = 1:K
    t = offsets(k, :) .* spacing;
    distance = sqrt(t(1) * t(1) + t(2) * t(2) + t(3) * t(3));
    for n = 1:h * w * d
      s = squared(n + (k - 1) * h * w * d);
      if isnan(s)
        continue;
      elseif uniform
        value = opts.Lambda / distance;
      else
        value = opts.Lambda * exp(-s / (2 * sigma ^ 2)) / distance;
      end
      W(n + (k - 1) * h * w * d) = single(value);
    end
  end
  if ~volume
    W = reshape(W, h, w, K);
  end
end

function offsets = documented_offsets(connectivity)
% (di, dj, dk) of every layer, as the help text lists them.
  table = [1 0 0; 0 1 0; 1 1 0; 1 -1 0; 0 0 1; -1 0 1; 1 0 1; 0 -1 1; 0 1 1; -1 -1 1; 1 -1 1; -1 1 1; 1 1 1];
  layers = struct('c4', [1 2], 'c8', 1:4, 'c6', [1 2 5], 'c26', 1:13).(sprintf('c%d', connectivity));
  offsets = table(layers, :);
end

function yes = all_inside(q, extent)
  yes = all(q >= 1) && all(q <= extent);
end
