function pairs = label_pairs(varargin)
% The neighbour pairs [s, t, w] (s > t) in the order the engine visits them.
%   label_pairs('grid', W)    the 4-connected grid of an H x W x 2 weight
%                             array W (sites column-major): every site s
%                             ascending, its neighbour (i-1, j) first, then
%                             (i, j-1).
%   label_pairs('sparse', P)  a sparse Pairwise: the entries below the
%                             diagonal registered column by column; site s
%                             visits its list in chunks of four entries,
%                             the newest chunk first.
  if strcmp(varargin{1}, 'grid')
    W = varargin{2};
    [h, w, ~] = size(W);
    pairs = zeros(0, 3);
    for s = 1:h * w
      [i, j] = ind2sub([h, w], s);
      if i > 1
        pairs(end + 1, :) = [s, s - 1, W(i - 1, j, 1)];
      end
      if j > 1
        pairs(end + 1, :) = [s, s - h, W(i, j - 1, 2)];
      end
    end
    return;
  end
  P = varargin{2};
  n = columns(P);
  lists = cell(n, 1);
  for j = 1:n
    [r, ~, v] = find(P(:, j));
    for k = 1:numel(r)
      if r(k) > j
        lists{r(k)}(end + 1, :) = [j, v(k)];
        lists{j}(end + 1, :) = [r(k), v(k)];
      end
    end
  end
  pairs = zeros(0, 3);
  for s = 1:n
    list = lists{s};
    chunks = ceil(rows(list) / 4);
    for c = chunks:-1:1
      for k = 4 * (c - 1) + 1:min(rows(list), 4 * c)
        if list(k, 1) < s
          pairs(end + 1, :) = [s, list(k, 1), list(k, 2)];
        end
      end
    end
  end
end
