function result = ebq_demo(imagePath, outputPath, numLevels, maxPixels)
%EBQ_DEMO  Ordered layering of a photograph with Ebbrin and Quellin.
%   EBQ_DEMO quantises the photograph examples/data/fruits.jpg into 12
%   ordered intensity levels, once with Ebbrin and once with Quellin, prints
%   energies, times and changed labels, and writes ebq_demo.png (input,
%   guide, both results) into the current folder.
%
%   EBQ_DEMO(IMAGEPATH) uses another image: a path, or the name of a file
%   in examples/data (fruits.jpg, home.jpg, smarties.png).
%   EBQ_DEMO(IMAGEPATH, OUTPUTPATH) writes the picture to OUTPUTPATH.
%   EBQ_DEMO(IMAGEPATH, OUTPUTPATH, NUMLEVELS, MAXPIXELS) sets the number of
%   levels (default 12; 8 to 16 suit most photographs) and the size above
%   which the image is first reduced by block averaging (default 250000
%   pixels, which keeps each run to a few seconds). Give [] to keep a
%   default.
%
%   RESULT = EBQ_DEMO(...) also returns a struct with the levels, the
%   initial labels and, per plug-in, labels, energies and time.
%
%   The problem. Every pixel gets one of NUMLEVELS grey levels, evenly
%   spaced from the 1st to the 99th percentile of the image's intensities.
%     Unary        distance of the pixel's intensity to each level
%     Class        the level nearest to the guide: it rises with the guide,
%                  so no pair pays the order penalty at the start
%     GuidedImage  the intensity smoothed by a Gaussian (sigma 2 pixels):
%                  wherever one neighbour is brighter in the guide but
%                  gets the lower level, the pair pays 10000 times its
%                  weight, so levels rise with the guide
%     Pairwise     4-connected, contrast-sensitive: weight
%                  LAMBDA*exp(-|colour difference|^2 / (2*mean)), small
%                  across edges, so level changes settle on edges
%   Quellin applies the order penalty only between neighbours whose colour
%   differs by less than GATESTEP (of 255) in each of R, G and B: it is
%   given the channels divided by GATESTEP, and its gate opens where every
%   difference lies strictly between -1 and 1.
%
%   The plug-ins must be on the path (see build_plugins, or run
%   scripts/demo.sh from the repository); the demo also looks for them in
%   this folder and in the build folders build/demo/octave and
%   build/release/octave.
%
%   See also Ebbrin, Quellin.

  lambda = 6;      % weight of a pair of equal colours
  gateStep = 6;    % Quellin: colour difference (of 255) that closes the gate
  guideSigma = 2;  % smoothing of the guide, in pixels

  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  dataDir = fullfile(root, 'examples', 'data');
  if nargin < 1 || isempty(imagePath), imagePath = fullfile(dataDir, 'fruits.jpg'); end
  if nargin < 2 || isempty(outputPath), outputPath = 'ebq_demo.png'; end
  if nargin < 3 || isempty(numLevels), numLevels = 12; end
  if nargin < 4 || isempty(maxPixels), maxPixels = 250000; end
  if ~exist(imagePath, 'file') && exist(fullfile(dataDir, imagePath), 'file')
    imagePath = fullfile(dataDir, imagePath);
  end
  if ~exist(imagePath, 'file')
    error('ebq_demo: no image file "%s"', imagePath);
  end
  findPlugins(here, root);

  % ---- The image ------------------------------------------------------------
  rgb = readRgb(imagePath);                 % double, 0..255
  [h0, w0, ~] = size(rgb);
  factor = max(1, ceil(sqrt(h0 * w0 / maxPixels)));
  rgb = reduceByBlocks(rgb, factor);
  [h, w, ~] = size(rgb);
  n = h * w;
  fprintf('Image %s: %d x %d', imagePath, w0, h0);
  if factor > 1
    fprintf(', reduced by %d to %d x %d', factor, w, h);
  end
  fprintf(' (%d pixels), %d levels\n', n, numLevels);

  intensity = 0.299 * rgb(:, :, 1) + 0.587 * rgb(:, :, 2) + 0.114 * rgb(:, :, 3);
  guide = smoothGaussian(intensity, guideSigma);
  % Levels evenly spaced from the 1st to the 99th percentile of the intensity.
  sorted = sort(intensity(:));
  levels = linspace(sorted(max(1, round(0.01 * n))), sorted(round(0.99 * n)), numLevels)';

  % ---- The inputs of both plug-ins ----------------------------------------
  unary = single(abs(bsxfun(@minus, levels, intensity(:)')));   % numLevels x n
  % Start from the level nearest to the guide: it rises with the guide, so
  % no pair pays the order penalty and the energy starts low.
  [~, nearest] = min(abs(bsxfun(@minus, levels, guide(:)')), [], 1);
  class0 = double(nearest(:)) - 1;                              % 0-based
  labelcost = single(abs(bsxfun(@minus, (0:numLevels - 1)', 0:numLevels - 1)));

  % Neighbour pairs (a, b) with b > a, in MATLAB element order.
  index = reshape(1:n, h, w);
  a = [reshape(index(1:end - 1, :), [], 1); reshape(index(:, 1:end - 1), [], 1)];
  b = [reshape(index(2:end, :), [], 1); reshape(index(:, 2:end), [], 1)];
  colours = reshape(rgb, n, 3);
  contrast = sum((colours(a, :) - colours(b, :)) .^ 2, 2);
  weights = lambda * exp(-contrast / (2 * mean(contrast)));
  % Symmetric; the plug-ins read the entries below the diagonal (row b > column a).
  pairwise = sparse([b; a], [a; b], [weights; weights], n, n);

  channels = single(rgb / gateStep);
  perPixel = double(reshape(channels, n, 3));
  gateOpen = all(fix(single(perPixel(a, :) - perPixel(b, :))) == 0, 2);
  fprintf('Pairs: %d, weights %.3g to %.3g; Quellin gate open on %.1f%% of them\n', ...
          numel(a), min(weights), max(weights), 100 * mean(gateOpen));

  % ---- The runs ---------------------------------------------------------------
  ebbrin = runPlugin('Ebbrin', class0, guide, a, b, true(size(a)), ...
                     @() Ebbrin(class0, unary, pairwise, labelcost, single(guide), 1));
  quellin = runPlugin('Quellin', class0, guide, a, b, gateOpen, ...
                      @() Quellin(class0, unary, pairwise, labelcost, single(guide), ...
                                  channels(:, :, 1), channels(:, :, 2), channels(:, :, 3), 1));

  % ---- The picture --------------------------------------------------------------
  map = levelColours(numLevels);
  gap = ones(h, 8, 3);
  picture = [rgb / 255, gap, repmat(guide / 255, [1, 1, 3]), gap, ...
             labelPanel(ebbrin.labels, map, h, w), gap, labelPanel(quellin.labels, map, h, w)];
  imwrite(uint8(round(255 * min(max(picture, 0), 1))), outputPath);
  fprintf('Wrote %s\n', absolutePath(outputPath));
  fprintf('  panels, left to right: input, guide (smoothed intensity), Ebbrin levels, Quellin levels\n');
  fprintf('  levels 0 (dark blue) to %d (yellow)\n', numLevels - 1);

  if nargout > 0
    result = struct('levels', levels, 'initialLabels', reshape(class0, h, w), ...
                    'ebbrin', ebbrin, 'quellin', quellin, 'output', absolutePath(outputPath));
    result.ebbrin.labels = reshape(result.ebbrin.labels, h, w);
    result.quellin.labels = reshape(result.quellin.labels, h, w);
  end
end

function run = runPlugin(name, class0, guide, a, b, gated, call)
% Runs one plug-in and reports energies, time, changed labels and the pairs
% that run against the guide order where the order penalty applies.
  fprintf('%s: alpha-expansion over %d pixels ...\n', name, numel(class0));
  flushOutput();
  started = tic;
  [labels, before, after] = call();
  seconds = toc(started);
  changed = nnz(labels(:) ~= class0(:));
  fprintf('%s: done in %.2f s; energy %.7g -> %.7g (%.1f%% lower); %d labels changed (%.1f%%)\n', ...
          name, seconds, before, after, 100 * (before - after) / before, ...
          changed, 100 * changed / numel(class0));
  fprintf('%s: pairs against the guide order %d -> %d\n', name, ...
          againstOrder(class0, guide, a, b, gated), againstOrder(labels, guide, a, b, gated));
  run = struct('labels', labels, 'energyBefore', before, 'energyAfter', after, ...
               'seconds', seconds, 'changed', changed);
end

function count = againstOrder(labels, guide, a, b, gated)
% Pairs whose brighter site (in the guide) carries the strictly lower label.
  ga = double(single(guide(a)));
  gb = double(single(guide(b)));
  la = labels(a);
  lb = labels(b);
  count = nnz(gated & ((ga > gb & la < lb) | (gb > ga & lb < la)));
end

function findPlugins(here, root)
% Puts the first folder that holds both plug-ins first on the path, unless
% they are reachable already.
  if exist('Ebbrin', 'file') == 3 && exist('Quellin', 'file') == 3
    return;
  end
  folders = {here, fullfile(root, 'build', 'demo', 'octave'), ...
             fullfile(root, 'build', 'release', 'octave'), fullfile(root, 'build', 'release', 'matlab')};
  for k = 1:numel(folders)
    if exist(fullfile(folders{k}, ['Ebbrin.', mexext]), 'file') && ...
       exist(fullfile(folders{k}, ['Quellin.', mexext]), 'file')
      addpath(folders{k});
      break;
    end
  end
  if exist('Ebbrin', 'file') ~= 3 || exist('Quellin', 'file') ~= 3
    if exist(fullfile(pwd, 'Ebbrin.m'), 'file') && ~exist(fullfile(pwd, ['Ebbrin.', mexext]), 'file')
      error('ebq_demo: the help file %s hides the plug-in; run the demo from another folder', ...
            fullfile(pwd, 'Ebbrin.m'));
    end
    error('ebq_demo: Ebbrin and Quellin are not built; run scripts/demo.sh, or build_plugins in %s', here);
  end
end

function rgb = readRgb(path)
% The image as an h x w x 3 double array with values 0 to 255.
  [pixels, map] = imread(path);
  if ~isempty(map)
    pixels = ind2rgb(pixels, map);
  end
  if isinteger(pixels)
    rgb = double(pixels) * (255 / double(intmax(class(pixels))));
  else
    rgb = 255 * double(pixels);
  end
  if size(rgb, 3) == 1
    rgb = repmat(rgb, [1, 1, 3]);
  end
  rgb = rgb(:, :, 1:3);
end

function out = reduceByBlocks(in, factor)
% Mean of every factor x factor block; a partial last row or column is dropped.
  if factor == 1
    out = in;
    return;
  end
  h = floor(size(in, 1) / factor);
  w = floor(size(in, 2) / factor);
  c = size(in, 3);
  blocks = reshape(in(1:h * factor, 1:w * factor, :), factor, h, factor, w, c);
  out = reshape(mean(mean(blocks, 1), 3), h, w, c);
end

function out = smoothGaussian(in, sigma)
% Separable Gaussian filter, renormalised at the borders.
  x = -ceil(3 * sigma):ceil(3 * sigma);
  g = exp(-x .^ 2 / (2 * sigma ^ 2));
  g = g / sum(g);
  out = conv2(g, g, in, 'same') ./ conv2(g, g, ones(size(in)), 'same');
end

function map = levelColours(count)
% A dark-blue-to-yellow colour ramp, one row per level.
  anchors = [0.267 0.005 0.329; 0.229 0.322 0.546; 0.128 0.567 0.551; ...
             0.369 0.789 0.383; 0.993 0.906 0.144];
  map = interp1(linspace(0, 1, 5), anchors, linspace(0, 1, count));
end

function panel = labelPanel(labels, map, h, w)
  panel = reshape(map(labels(:) + 1, :), h, w, 3);
end

function flushOutput()
% Makes progress lines appear before a long call (Octave buffers output).
  if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
  else
    drawnow('update');
  end
end

function path = absolutePath(path)
  isAbsolute = any(strncmp(path, {'/', '\'}, 1)) || ...
               (numel(path) > 1 && path(2) == ':');
  if ~isAbsolute
    path = fullfile(pwd, path);
  end
end
