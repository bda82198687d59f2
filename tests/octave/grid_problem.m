function p = grid_problem(height, width, num_labels, seed)
% A height x width image, 4-connected by a symmetric Pairwise whose weights
% are not all exact in single precision; costs, labels and images from SEED,
% guide and channel values small integers plus fractions, so that ties and
% open and closed gates occur.
  rand('state', seed);
  n = height * width;
  p.cls = floor(rand(n, 1) * num_labels);
  p.unary = single(floor(rand(num_labels, n) * 1000) / 37);
  p.labelcost = zeros(num_labels, 'single');
  p.guide = single(floor(rand(height, width) * 4));
  for c = 1:3
    p.channels{c} = single(floor(rand(height, width) * 3) + floor(rand(height, width) * 4) * 0.3);
  end
  id = reshape(1:n, height, width);
  a = [reshape(id(2:end, :), [], 1); reshape(id(:, 2:end), [], 1)];
  b = [reshape(id(1:end-1, :), [], 1); reshape(id(:, 1:end-1), [], 1)];
  w = 0.1 * (1 + floor(rand(numel(a), 1) * 20));
  p.pairwise = sparse([a; b], [b; a], [w; w], n, n);
end
