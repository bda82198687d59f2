function weights = ebq_grid_weights(image, varargin)
%EBQ_GRID_WEIGHTS Pair weights of an image grid, H x W x K, as ebq_label reads them.
%   WEIGHTS = EBQ_GRID_WEIGHTS(IMAGE) gives the contrast-sensitive weights of
%   the 4-connected grid over IMAGE (H x W, or H x W x C for C channels, of
%   any numeric or logical class) as an H x W x 2 single array:
%     WEIGHTS(i, j, 1)  between pixels (i, j) and (i+1, j)
%     WEIGHTS(i, j, 2)  between pixels (i, j) and (i, j+1)
%   and, with 'Connectivity', 8, an H x W x 4 array with also
%     WEIGHTS(i, j, 3)  between (i, j) and (i+1, j+1)
%     WEIGHTS(i, j, 4)  between (i, j) and (i+1, j-1)
%   Entries that point outside the image are 0. Pass WEIGHTS as the Pairwise
%   of ebq_label; EBQ_PAIRWISE gives the same weights as a sparse matrix.
%
%   The weight of neighbours p and q is
%     Lambda * exp(-||I_p - I_q||^2 / (2 * Sigma^2)) / distance(p, q)
%   where ||I_p - I_q|| is the Euclidean distance of their values over the C
%   channels (in the image's own units, computed in double precision) and
%   distance(p, q) is 1 for horizontal and vertical neighbours, sqrt(2) for
%   diagonal ones. Similar neighbours get weights near Lambda / distance,
%   neighbours across an edge small weights, so label changes settle on
%   edges.
%
%   NaN pixels (a NaN in any channel) have no neighbours: every weight
%   between such a pixel and a neighbour is 0, with 'uniform' weights too,
%   and their pairs do not count towards the default Sigma. So a NaN region
%   is cut off and its labels follow its data costs alone. Other values must
%   be finite: an Inf pixel makes the default Sigma Inf and the weights of
%   the image NaN, which ebq_label refuses.
%
%   Options (Name, Value):
%     'Connectivity'  4 (default) or 8.
%     'Lambda'        the weight of equal neighbours, a finite number >= 0
%                     (default 1).
%     'Sigma'         the contrast scale, a number > 0. Default: the root mean
%                     square of ||I_p - I_q|| over all neighbouring pairs of
%                     the chosen connectivity; for a flat image, where that is
%                     0, every weight is Lambda / distance.
%     'Weights'       'contrast' (default) or 'uniform' (every weight
%                     Lambda / distance, whatever the image).
%
%   Example:
%     rgb = imread('examples/data/fruits.jpg');
%     Pairwise = ebq_grid_weights(rgb, 'Lambda', 20);
%     Labels = ebq_label(Unary, Pairwise, 'potts');
%
%   See also EBQ_PAIRWISE, EBQ_LABEL.

  opts = read_options(varargin);
  [h, w, c] = size(image);
  values = reshape(double(image), h, w, c);
  % Neighbour offsets (di, dj) of the layers and their distances.
  offsets = [1 0; 0 1; 1 1; 1 -1];
  layers = 2 + 2 * (opts.connectivity == 8);
  distances = [1; 1; sqrt(2); sqrt(2)];

  squared = cell(1, layers);  % ||I_p - I_q||^2 at every used entry, NaN elsewhere
  for k = 1:layers
    squared{k} = contrast(values, offsets(k, 1), offsets(k, 2));
  end

  sigma = opts.sigma;
  if isempty(sigma)
    all_squared = cellfun(@(d) d(~isnan(d)), squared, 'UniformOutput', false);
    all_squared = vertcat(all_squared{:});
    sigma = sqrt(mean(all_squared));  % NaN without pairs, 0 for a flat image
  end
  uniform = strcmp(opts.weights, 'uniform') || ~(sigma > 0);

  weights = zeros(h, w, layers);
  for k = 1:layers
    if uniform
      layer = opts.lambda / distances(k) * ones(h, w);
    else
      layer = opts.lambda * exp(-squared{k} / (2 * sigma ^ 2)) / distances(k);
    end
    layer(isnan(squared{k})) = 0;
    weights(:, :, k) = layer;
  end
  weights = single(weights);
end

function d = contrast(values, di, dj)
% ||I(i, j) - I(i+di, j+dj)||^2 at (i, j), NaN where the neighbour is outside.
  [h, w, ~] = size(values);
  d = NaN(h, w);
  rows = max(1, 1 - di):min(h, h - di);
  cols = max(1, 1 - dj):min(w, w - dj);
  if isempty(rows) || isempty(cols)
    return;
  end
  difference = values(rows, cols, :) - values(rows + di, cols + dj, :);
  d(rows, cols) = sum(difference .^ 2, 3);
end

function opts = read_options(args)
  opts = struct('connectivity', 4, 'lambda', 1, 'sigma', [], 'weights', 'contrast');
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
        if ~(isscalar(value) && isnumeric(value) && any(value == [4, 8]))
          error('ebq_grid_weights:badInput', '''Connectivity'' must be 4 or 8');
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
      case 'weights'
        if ~(ischar(value) && any(strcmpi(value, {'contrast', 'uniform'})))
          error('ebq_grid_weights:badInput', '''Weights'' must be ''contrast'' or ''uniform''');
        end
        opts.weights = lower(value);
      otherwise
        error('ebq_grid_weights:badInput', ...
              'Unknown option ''%s''; the options are Connectivity, Lambda, Sigma and Weights', name);
    end
  end
end
