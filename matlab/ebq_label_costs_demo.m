function result = ebq_label_costs_demo(imagePath, outputPath, proposals, labelCost, maxSide, seed)
%EBQ_LABEL_COSTS_DEMO  Segmentation into an unknown number of colour models.
%   EBQ_LABEL_COSTS_DEMO segments examples/data/fruits.jpg (reduced by block
%   averaging to at most 320 pixels a side) with ebq_label from 30 colour
%   proposals, the centres of a k-means of the pixel colours:
%     without label costs  every proposal a site prefers stays in use
%     with label costs     'LabelCost', 8000: a model is kept only where it
%                          lowers the other costs by more than 8000
%   Each run labels the image, re-estimates every model in use as the mean
%   colour of its pixels and labels again, until the energy stops falling.
%   It prints the number of models in use after each and the colours kept,
%   and writes ebq_label_costs_demo.png into the current folder: the input,
%   every pixel in the colour of its model without label costs, and with
%   them.
%
%   EBQ_LABEL_COSTS_DEMO(IMAGEPATH, OUTPUTPATH, PROPOSALS, LABELCOST,
%   MAXSIDE, SEED) takes another image (a path or a name in examples/data),
%   output file ('' writes none), number of proposals, cost per model in
%   use, largest side of the reduced image and seed of the k-means. Give []
%   to keep a default. RESULT = EBQ_LABEL_COSTS_DEMO(...) returns the
%   image, the proposals, and for both runs the labels, the models, the
%   number of models in use, the energy after every round and the Info of
%   the last run.
%
%   The problem, in a few lines (see the code):
%     models    PROPOSALS colours (k-means on 4000 random pixels, 10 rounds)
%     Unary     H x W x L: squared colour distance (0-255 units) of each
%               pixel to each model, divided by 1000
%     Pairwise  ebq_grid_weights(rgb, 'Lambda', 2): 4-connected,
%               neighbours of similar colour pay more for different labels
%     PairCost  'potts'
%     LabelCost LABELCOST for every model that some pixel takes
%   The Python counterpart is examples/python/label_costs_segmentation.py.
%
%   ebq_label and ebq_grid_weights must be on the path (run scripts/demo.sh,
%   or build_plugins); the demo also looks in build/demo/octave and
%   build/release/octave.
%
%   See also EBQ_LABEL, EBQ_GRID_WEIGHTS, EBQ_SEGMENT_DEMO.

  lambda = 2;
  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  dataDir = fullfile(root, 'examples', 'data');
  if nargin < 1 || isempty(imagePath), imagePath = fullfile(dataDir, 'fruits.jpg'); end
  if nargin < 2, outputPath = []; end
  if isnumeric(outputPath) && isempty(outputPath), outputPath = 'ebq_label_costs_demo.png'; end
  if nargin < 3 || isempty(proposals), proposals = 30; end
  if nargin < 4 || isempty(labelCost), labelCost = 8000; end
  if nargin < 5 || isempty(maxSide), maxSide = 320; end
  if nargin < 6 || isempty(seed), seed = 1; end
  if ~exist(imagePath, 'file') && exist(fullfile(dataDir, imagePath), 'file')
    imagePath = fullfile(dataDir, imagePath);
  end
  if ~exist(imagePath, 'file')
    error('ebq_label_costs_demo: no image file "%s"', imagePath);
  end
  find_label_command(root, 'ebq_label_costs_demo');

  rgb = demo_rgb(imagePath, @(h, w) ceil(max(h, w) / maxSide));
  [h, w, ~] = size(rgb);
  colours = reshape(rgb, h * w, 3);
  rand('state', seed);
  sample = colours(randperm(h * w, min(4000, h * w)), :);
  % Lloyd's k-means from PROPOSALS random rows of the sample, 10 rounds.
  centres = demo_kmeans(sample, sample(randperm(size(sample, 1), proposals), :), 10);
  weights = ebq_grid_weights(rgb, 'Lambda', lambda);
  fprintf('%d x %d pixels, %d proposals\n', w, h, proposals);

  plain = segment(rgb, centres, weights, {});
  fprintf('without label costs: %d models in use, energy %.1f, %d rounds\n', ...
          plain.kept, plain.energies(end), numel(plain.energies));
  priced = segment(rgb, centres, weights, {'LabelCost', labelCost});
  fprintf('with a cost of %g per model: %d models kept, energy %.1f (of which label costs %.1f), %d rounds\n', ...
          labelCost, priced.kept, priced.energies(end), priced.info.LabelEnergy, ...
          numel(priced.energies));
  for l = priced.info.LabelsUsed
    fprintf('  model %2d: colour [%3d %3d %3d], %.1f%% of the pixels\n', l, ...
            round(priced.models(l, :)), 100 * mean(priced.labels(:) == l));
  end

  if ~isempty(outputPath)
    gap = 255 * ones(h, 4, 3);
    paint = @(run) reshape(run.models(run.labels(:), :), h, w, 3);
    picture = [rgb, gap, paint(plain), gap, paint(priced)];
    imwrite(uint8(round(min(max(picture, 0), 255))), outputPath);
    fprintf('Wrote %s\n  panels: input, without label costs, with them\n', outputPath);
  end
  if nargout > 0
    result = struct('rgb', rgb, 'proposals', centres, 'plain', plain, 'priced', priced);
  end
end

function run = segment(rgb, models, weights, costOptions)
% Labels with the models, re-estimates each model in use from its pixels,
% and repeats while the energy falls; returns the best round's labels, the
% models they were labelled with, the number in use, the energy of every
% round that lowered it and its Info.
  [h, w, ~] = size(rgb);
  colours = reshape(rgb, h * w, 3);
  energies = [];
  for round_ = 1:20
    unary = zeros(h * w, size(models, 1));
    for l = 1:size(models, 1)
      unary(:, l) = sum(bsxfun(@minus, colours, models(l, :)) .^ 2, 2) / 1000;
    end
    [labels, energy, info] = ebq_label(single(reshape(unary, h, w, [])), weights, 'potts', ...
                                       costOptions{:});
    if ~isempty(energies) && ~(energy < energies(end))
      break;
    end
    energies(end + 1) = energy;
    run = struct('labels', labels, 'models', models, 'kept', numel(info.LabelsUsed), ...
                 'energies', energies, 'info', info);
    next = models;
    for l = info.LabelsUsed
      next(l, :) = mean(colours(labels(:) == l, :), 1);
    end
    models = next;
  end
end
