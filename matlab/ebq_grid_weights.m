function [weights, offsets] = ebq_grid_weights(image, varargin)
%EBQ_GRID_WEIGHTS Pair weights of an image or volume grid, as ebq_label reads them.
%   WEIGHTS = EBQ_GRID_WEIGHTS(IMAGE) gives the contrast-sensitive weights of
%   the 4-connected grid over IMAGE (H x W, or H x W x C for C channels, of
%   any numeric or logical class) as an H x W x 2 single array:
%     WEIGHTS(i, j, 1)  between pixels (i, j) and (i+1, j)
%     WEIGHTS(i, j, 2)  between pixels (i, j) and (i, j+1)
%   and, with 'Connectivity', 8, an H x W x 4 array with also
%     WEIGHTS(i, j, 3)  between (i, j) and (i+1, j+1)
%     WEIGHTS(i, j, 4)  between (i, j) and (i+1, j-1)
%
%   WEIGHTS = EBQ_GRID_WEIGHTS(V, 'Connectivity', 6) reads V as a volume,
%   H x W x D (grey) or H x W x D x C (channels), and gives an H x W x D x 3
%   single array:
%     WEIGHTS(i, j, k, 1)  between voxels (i, j, k) and (i+1, j, k)
%     WEIGHTS(i, j, k, 2)  between (i, j, k) and (i, j+1, k)
%     WEIGHTS(i, j, k, 3)  between (i, j, k) and (i, j, k+1)
%   With 'Connectivity', 26 it is H x W x D x 13: layers 1 to 4 are the 2-D
%   layers above within each plane, layer 5 is (i, j, k+1), and layers 6 to 13
%   are (i-1, j, k+1), (i+1, j, k+1), (i, j-1, k+1), (i, j+1, k+1),
%   (i-1, j-1, k+1), (i+1, j-1, k+1), (i-1, j+1, k+1), (i+1, j+1, k+1), each
%   stored at (i, j, k). A 3-D array is a volume only with 'Connectivity' 6
%   or 26; otherwise it is an H x W x C image.
%
%   [WEIGHTS, OFFSETS] = EBQ_GRID_WEIGHTS(...) also gives the offset of
%   every layer, one row each: [di dj] for an image, [di dj dk] for a volume.
%
%   Entries that point outside the grid are 0. Pass WEIGHTS as the Pairwise
%   of ebq_label; EBQ_PAIRWISE gives the same weights as a sparse matrix.
%   ebq.grid_weights in Python gives the same values for the axis-reversed
%   array, in its own layout: every layer stored at the same voxel, except
%   that the pair of layer 4 is stored at its other end there.
%
%   The weight of neighbours p and q is
%     Lambda * exp(-||I_p - I_q||^2 / (2 * Sigma^2)) / distance(p, q)
%   where ||I_p - I_q|| is the Euclidean distance of their values over the C
%   channels (in the image's own units, computed in double precision) and
%   distance(p, q) is the physical distance of the two pixels: 1 for
%   horizontal and vertical neighbours, sqrt(2) for diagonal ones, sqrt(3)
%   for the corners of a 26-connected volume, or with 'Spacing' [sy sx sz]
%   sqrt((di * sy)^2 + (dj * sx)^2 + (dk * sz)^2) for the offset
%   (di, dj, dk). Similar neighbours get weights near Lambda / distance,
%   neighbours across an edge small weights, so label changes settle on
%   edges.
%
%   NaN pixels (a NaN in any channel) have no neighbours: every weight
%   between such a pixel and a neighbour is 0, with 'uniform' weights too,
%   and their pairs do not count towards the default Sigma. So a NaN region
%   is cut off and its labels follow its data costs alone. Other values must
%   be finite: an Inf is refused.
%
%   Options (Name, Value):
%     'Connectivity'  4 (default) or 8 for an image; 6 or 26 for a volume.
%     'Lambda'        the weight of equal neighbours, a finite number >= 0
%                     (default 1); Lambda / distance must be finite in
%                     single precision.
%     'Sigma'         the contrast scale, a number > 0. Default: the root mean
%                     square of ||I_p - I_q|| over all neighbouring pairs of
%                     the chosen connectivity, summed layer after layer, each
%                     in column-major order; for a flat image, where that is
%                     0, every weight is Lambda / distance.
%     'Spacing'       the pixel size along each dimension, [sy sx] for an
%                     image, [sy sx sz] for a volume (anisotropic voxels),
%                     finite numbers > 0. Default: all 1.
%     'Weights'       'contrast' (default) or 'uniform' (every weight
%                     Lambda / distance, whatever the image).
%
%   Examples:
%     rgb = imread('examples/data/fruits.jpg');
%     Pairwise = ebq_grid_weights(rgb, 'Lambda', 20);
%     Labels = ebq_label(Unary, Pairwise, 'potts');
%
%     % A CT volume with 0.7 x 0.7 x 2.5 mm voxels:
%     Pairwise = ebq_grid_weights(ct, 'Connectivity', 6, 'Spacing', [0.7 0.7 2.5]);
%
%   See also EBQ_PAIRWISE, EBQ_LABEL.

  opts = read_options(varargin);
  if ~(isnumeric(image) || islogical(image)) || (isnumeric(image) && ~isreal(image))
    what = class(image);
    if isnumeric(image), what = ['complex ' what]; end
    error('ebq_grid_weights:badInput', 'IMAGE must be a real numeric or logical array, not %s', what);
  end
  volume = any(opts.connectivity == [6, 26]);
  if volume
    if ndims(image) > 4
      error('ebq_grid_weights:badInput', ...
            'IMAGE must be an H x W x D volume, or H x W x D x C with channels; it has %d dimensions', ...
            ndims(image));
    end
    [h, w, d, c] = size(image);
  else
    if ndims(image) > 3
      error('ebq_grid_weights:badInput', ...
            ['IMAGE has %d dimensions: an image is H x W or H x W x C, and an array is read as a ', ...
             'volume only with ''Connectivity'', 6 or 26'], ndims(image));
    end
    [h, w, c] = size(image);
    d = 1;
  end
  if any(isinf(image(:)))
    error('ebq_grid_weights:badInput', 'IMAGE must not hold Inf (NaN marks pixels without neighbours)');
  end
  spacing = opts.spacing;
  if isempty(spacing)
    spacing = ones(1, 2 + volume);
  elseif numel(spacing) ~= 2 + volume && volume
    error('ebq_grid_weights:badInput', '''Spacing'' of a volume must be [sy sx sz], 3 numbers');
  elseif numel(spacing) ~= 2 + volume
    error('ebq_grid_weights:badInput', ['''Spacing'' of an image must be [sy sx], 2 numbers ', ...
                                        '(a volume needs ''Connectivity'', 6 or 26)']);
  end
  values = reshape(double(image), h, w, d, c);
  % Neighbour offsets (di, dj, dk) of the layers, each pair stored at its
  % pixel (i, j, k); the first four are the 2-D layers.
  planar = [1 0 0; 0 1 0; 1 1 0; 1 -1 0];
  across = [-1 0 1; 1 0 1; 0 -1 1; 0 1 1; -1 -1 1; 1 -1 1; -1 1 1; 1 1 1];
  switch opts.connectivity
    case 4
      offsets = planar(1:2, :);
    case 8
      offsets = planar;
    case 6
      offsets = [planar(1:2, :); 0 0 1];
    case 26
      offsets = [planar; 0 0 1; across];
  end
  layers = size(offsets, 1);
  % The physical distance of each offset, sqrt(sum((offset .* spacing) .^ 2)).
  distances = sqrt(sum((offsets(:, 1:numel(spacing)) .* spacing(:)') .^ 2, 2));
  % Every weight is at most Lambda / distance; one that overflows single
  % precision (a huge Lambda, or a Spacing whose squares underflow to a
  % distance of 0) would come out Inf or NaN.
  overflowing = find(~isfinite(single(opts.lambda ./ distances)), 1);
  if ~isempty(overflowing)
    error('ebq_grid_weights:badInput', ...
          '''Lambda'' / distance must be finite in single precision; %g over distance %g is not', ...
          opts.lambda, distances(overflowing));
  end

  squared = cell(1, layers);  % ||I_p - I_q||^2 at every used entry, NaN elsewhere
  for k = 1:layers
    squared{k} = contrast(values, offsets(k, :));
  end

  sigma = opts.sigma;
  if isempty(sigma)
    % Every pair's ||I_p - I_q||^2, layer after layer, each in column-major order.
    all_squared = cellfun(@(q) reshape(q(~isnan(q)), [], 1), squared, 'UniformOutput', false);
    all_squared = vertcat(all_squared{:});
    sigma = sqrt(mean(all_squared));  % NaN without pairs, 0 for a flat image
  end
  uniform = strcmp(opts.weights, 'uniform') || ~(sigma > 0);

  weights = zeros(h, w, d, layers);
  for k = 1:layers
    if uniform
      layer = opts.lambda / distances(k) * ones(h, w, d);
    else
      % 0 / 0 and Inf / Inf (a Sigma so small that 2 Sigma^2 is 0 at equal
      % neighbours, or so large that it is Inf at neighbours whose squared
      % difference overflows) are the limit 0: the weight Lambda / distance.
      ratio = squared{k} / (2 * sigma ^ 2);
      ratio(isnan(ratio)) = 0;
      layer = opts.lambda * exp(-ratio) / distances(k);
    end
    layer(isnan(squared{k})) = 0;
    weights(:, :, :, k) = layer;
  end
  if ~volume
    weights = reshape(weights, h, w, layers);
    offsets = offsets(:, 1:2);
  end
  weights = single(weights);
end

function q = contrast(values, offset)
% ||I(i, j, k) - I(i+di, j+dj, k+dk)||^2 at (i, j, k), NaN where the neighbour
% is outside.
  [h, w, d, ~] = size(values);
  q = NaN(h, w, d);
  extent = [h, w, d];
  range = cell(1, 3);
  for a = 1:3
    range{a} = max(1, 1 - offset(a)):min(extent(a), extent(a) - offset(a));
    if isempty(range{a})
      return;
    end
  end
  difference = values(range{1}, range{2}, range{3}, :) - ...
               values(range{1} + offset(1), range{2} + offset(2), range{3} + offset(3), :);
  % A product, not .^ 2: Octave squares a single value with its power
  % function, whose last bit may differ from the product.
  q(range{:}) = sum(difference .* difference, 4);
end

function opts = read_options(args)
  opts = struct('connectivity', 4, 'lambda', 1, 'sigma', [], 'spacing', [], 'weights', 'contrast');
  if mod(numel(args), 2) ~= 0
    error('ebq_grid_weights:badInput', 'Options come in Name, Value pairs; the last name has no value');
  end
  for k = 1:2:numel(args)
    name = args{k};
    value = args{k + 1};
    if ~ischar(name)
      error('ebq_grid_weights:badInput', 'Option names must be text, such as ''Lambda''');
    end
    switch lower(name)
      case 'connectivity'
        if ~(isscalar(value) && isnumeric(value) && any(value == [4, 8, 6, 26]))
          error('ebq_grid_weights:badInput', ...
                '''Connectivity'' must be 4 or 8 (an image), or 6 or 26 (a volume)');
        end
        opts.connectivity = double(value);
      case 'lambda'
        if ~(isscalar(value) && isnumeric(value) && isreal(value) && isfinite(value) && value >= 0)
          error('ebq_grid_weights:badInput', '''Lambda'' must be a finite number, 0 or more');
        end
        opts.lambda = double(value);
      case 'sigma'
        if ~(isscalar(value) && isnumeric(value) && isreal(value) && value > 0)
          error('ebq_grid_weights:badInput', '''Sigma'' must be a number greater than 0');
        end
        opts.sigma = double(value);
      case 'spacing'
        if ~(isnumeric(value) && isreal(value) && isvector(value) && all(isfinite(value)) && all(value > 0))
          error('ebq_grid_weights:badInput', '''Spacing'' must be finite numbers greater than 0');
        end
        opts.spacing = double(value(:)');
      case 'weights'
        if ~(ischar(value) && any(strcmpi(value, {'contrast', 'uniform'})))
          error('ebq_grid_weights:badInput', '''Weights'' must be ''contrast'' or ''uniform''');
        end
        opts.weights = lower(value);
      otherwise
        error('ebq_grid_weights:badInput', ...
              'Unknown option ''%s''; the options are Connectivity, Lambda, Sigma, Spacing and Weights', name);
    end
  end
end
