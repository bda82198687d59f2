function result = ebq_segment_demo(imagePath, outputPath, numClasses, maxPixels)
%EBQ_SEGMENT_DEMO  Colour segmentation of a photograph with ebq_label.
%   EBQ_SEGMENT_DEMO segments examples/data/fruits.jpg into 6 colour
%   classes with ebq_label (Potts pair cost, contrast-sensitive weights,
%   alpha-expansion), prints energies and times, and writes
%   ebq_segment_demo.png into the current folder: the input, every pixel in
%   the colour of its nearest class (no smoothing), and the ebq_label
%   segmentation in the same colours.
%
%   EBQ_SEGMENT_DEMO(IMAGEPATH, OUTPUTPATH, NUMCLASSES, MAXPIXELS) takes
%   another image (a path or a name in examples/data), output file, number
%   of classes (default 6) and the size above which the image is first
%   reduced by block averaging (default 250000 pixels). Give [] to keep a
%   default. RESULT = EBQ_SEGMENT_DEMO(...) returns the class colours, both
%   labellings, the energies and Info.
%
%   The problem, in a few lines (see the code):
%     classes   NUMCLASSES colours found by k-means on the pixels
%     Unary     H x W x L: squared colour distance of each pixel to each
%               class colour, divided by the mean of the smallest ones
%     Pairwise  ebq_grid_weights(rgb, 'Connectivity', 8, 'Lambda', 5):
%               neighbours of similar colour pay more for different labels
%     PairCost  'potts': 1 for different labels, 0 for equal ones
%
%   ebq_label, ebq_grid_weights and ebq_pairwise must be on the path (run
%   scripts/demo.sh, or build_plugins); the demo also looks in
%   build/demo/octave and build/release/octave.
%
%   See also EBQ_LABEL, EBQ_GRID_WEIGHTS, EBQ_DEMO.

  lambda = 5;   % weight of neighbours of equal colour, relative to the data
  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  dataDir = fullfile(root, 'examples', 'data');
  if nargin < 1 || isempty(imagePath), imagePath = fullfile(dataDir, 'fruits.jpg'); end
  if nargin < 2 || isempty(outputPath), outputPath = 'ebq_segment_demo.png'; end
  if nargin < 3 || isempty(numClasses), numClasses = 6; end
  if nargin < 4 || isempty(maxPixels), maxPixels = 250000; end
  if ~exist(imagePath, 'file') && exist(fullfile(dataDir, imagePath), 'file')
    imagePath = fullfile(dataDir, imagePath);
  end
  if ~exist(imagePath, 'file')
    error('ebq_segment_demo: no image file "%s"', imagePath);
  end
  find_label_command(root, 'ebq_segment_demo');

  % ---- The image --------------------------------------------------------------
  rgb = demo_rgb(imagePath, @(h, w) max(1, ceil(sqrt(h * w / maxPixels))));
  [h, w, ~] = size(rgb);
  n = h * w;
  fprintf('Image %s: %d x %d pixels, %d colour classes\n', imagePath, w, h, numClasses);

  % ---- Classes, data costs, weights ---------------------------------------------
  colours = reshape(rgb, n, 3);
  centres = kmeans(colours, numClasses);
  distance = zeros(n, numClasses);
  for l = 1:numClasses
    distance(:, l) = sum(bsxfun(@minus, colours, centres(l, :)) .^ 2, 2);
  end
  [nearestCost, nearest] = min(distance, [], 2);
  unary = single(reshape(distance / mean(nearestCost), h, w, numClasses));
  started = tic;
  pairwise = ebq_grid_weights(rgb, 'Connectivity', 8, 'Lambda', lambda);
  fprintf('Weights: %.2f s (8-connected, Lambda %g)\n', toc(started), lambda);

  % ---- The run -------------------------------------------------------------------
  started = tic;
  [labels, energy, info] = ebq_label(unary, pairwise, 'potts');
  seconds = toc(started);
  fprintf('ebq_label: %.2f s (%.2f s labelling), %d sweep%s, %d move%s, stop: %s\n', ...
          seconds, info.Time, info.Sweeps, plural(info.Sweeps), info.Moves, plural(info.Moves), ...
          info.StopReason);
  fprintf('  energy %.7g -> %.7g (data %.7g + pairs %.7g)\n', info.EnergyBefore, energy, ...
          info.DataEnergy, info.PairEnergy);
  changed = nnz(labels(:) ~= nearest);
  fprintf('  %d pixels (%.1f%%) changed from their nearest class\n', changed, 100 * changed / n);

  % ---- The picture -----------------------------------------------------------------
  gap = ones(h, 8, 3);
  paint = @(l) reshape(centres(l(:), :), h, w, 3) / 255;
  picture = [rgb / 255, gap, paint(nearest), gap, paint(labels)];
  imwrite(uint8(round(255 * min(max(picture, 0), 1))), outputPath);
  fprintf('Wrote %s\n  panels: input, nearest class colour per pixel, ebq_label segmentation\n', outputPath);

  if nargout > 0
    result = struct('centres', centres, 'nearest', reshape(nearest, h, w), 'labels', labels, ...
                    'energy', energy, 'info', info, 'seconds', seconds);
  end
end

function centres = kmeans(colours, k)
% Plain k-means, started from colours at evenly spaced ranks of brightness
% (deterministic), 20 rounds on at most 20000 evenly spaced pixels.
  sample = colours(round(linspace(1, size(colours, 1), min(size(colours, 1), 20000))), :);
  [~, order] = sort(sum(sample, 2));
  centres = demo_kmeans(sample, sample(order(round(linspace(1, size(sample, 1), k))), :), 20);
end


function s = plural(count)
% 's' after a count that is not 1.
  s = repmat('s', 1, count ~= 1);
end
