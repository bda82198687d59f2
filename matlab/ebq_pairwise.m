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
%   EBQ_GRID_WEIGHTS ('Connectivity' 4 or 8, 'Lambda', 'Sigma', 'Weights'),
%   with the same weights: Lambda * exp(-||I_p - I_q||^2 / (2 Sigma^2)) /
%   distance, Sigma by default the root mean square of ||I_p - I_q|| over the
%   neighbouring pairs, uniform Lambda / distance for a flat image or with
%   'Weights', 'uniform'.
%
%   Example (segmentation with a general graph):
%     Pairwise = ebq_pairwise(rgb, 'Connectivity', 8, 'Lambda', 20);
%     Labels = ebq_label(Unary, Pairwise, 'potts');   % Unary: L x N
%   For Ebbrin and Quellin, pass W as their Pairwise.
%
%   See also EBQ_GRID_WEIGHTS, EBQ_LABEL, EBBRIN, QUELLIN.

  G = double(ebq_grid_weights(image, varargin{:}));
  [h, w, layers] = size(G);
  n = h * w;
  site = reshape(1:n, h, w);
  % The neighbour of (i, j) in each layer, and where it exists.
  offsets = [1 0; 0 1; 1 1; 1 -1];
  rows = cell(layers, 1);
  cols = cell(layers, 1);
  vals = cell(layers, 1);
  for k = 1:layers
    [i, j] = ndgrid(1:h, 1:w);
    i2 = i + offsets(k, 1);
    j2 = j + offsets(k, 2);
    inside = i2 >= 1 & i2 <= h & j2 >= 1 & j2 <= w;
    p = site(inside);
    q = site(sub2ind([h, w], i2(inside), j2(inside)));
    g = G(:, :, k);
    % The larger site is the row: below the diagonal.
    rows{k} = max(p, q);
    cols{k} = min(p, q);
    vals{k} = g(inside);
  end
  W = sparse(vertcat(rows{:}), vertcat(cols{:}), vertcat(vals{:}), n, n);
end
