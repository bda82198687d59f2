function W = ebq_pairwise(image, varargin)
%EBQ_PAIRWISE Sparse pair weights of an image grid, as ebq_label, Ebbrin and Quellin read them.
%   W = EBQ_PAIRWISE(IMAGE) gives the contrast-sensitive weights of the
%   4-connected grid over IMAGE (H x W, or H x W x C) as a sparse N x N
%   double matrix, N = H * W, with the sites in column-major order (pixel
%   (i, j) is site i + (j-1) * H): W(r, s) with r > s is the weight of the
%   neighbours r and s. Only the lower triangle is filled, which is the part
%   the plug-ins read; every pair is stored once, and pairs of weight 0 are
%   not stored.
%
%   W = EBQ_PAIRWISE(IMAGE, Name, Value, ...) takes the options of
%   EBQ_GRID_WEIGHTS ('Connectivity' 4 or 8, or 6 or 26 for a volume,
%   'Lambda', 'Sigma', 'Spacing', 'Weights'),
%   with the same weights: Lambda * exp(-||I_p - I_q||^2 / (2 Sigma^2)) /
%   distance, Sigma by default the root mean square of ||I_p - I_q|| over the
%   neighbouring pairs, uniform Lambda / distance for a flat image or with
%   'Weights', 'uniform'. A volume (H x W x D, or H x W x D x C) has
%   N = H * W * D sites, voxel (i, j, k) being site i + (j-1) * H +
%   (k-1) * H * W.
%
%   Example (segmentation with a general graph):
%     Pairwise = ebq_pairwise(rgb, 'Connectivity', 8, 'Lambda', 20);
%     Labels = ebq_label(Unary, Pairwise, 'potts');   % Unary: L x N
%   For Ebbrin and Quellin, pass W as their Pairwise.
%
%   See also EBQ_GRID_WEIGHTS, EBQ_LABEL, EBBRIN, QUELLIN.

  [G, offsets] = ebq_grid_weights(image, varargin{:});
  G = double(G);
  dims = size(G);
  layers = size(offsets, 1);
  extent = [dims(1:end - 1), ones(1, size(offsets, 2) + 1 - numel(dims))];
  n = prod(extent);
  G = reshape(G, n, layers);
  [i, j, k] = ndgrid(1:extent(1), 1:extent(2), 1:prod(extent(3:end)));
  first = [i(:), j(:), k(:)];
  offsets(:, end + 1:3) = 0;
  larger = cell(layers, 1);
  smaller = cell(layers, 1);
  values = cell(layers, 1);
  extent(end + 1:3) = 1;
  for layer = 1:layers
    % The neighbour of every pixel in this layer, and where it exists.
    second = first + offsets(layer, :);
    inside = all(second >= 1 & second <= extent, 2);
    p = find(inside);
    q = sub2ind(extent, second(inside, 1), second(inside, 2), second(inside, 3));
    % The larger site is the row: below the diagonal.
    larger{layer} = max(p, q);
    smaller{layer} = min(p, q);
    values{layer} = G(inside, layer);
  end
  W = sparse(vertcat(larger{:}), vertcat(smaller{:}), vertcat(values{:}), n, n);
end
