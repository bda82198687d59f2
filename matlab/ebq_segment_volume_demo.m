function result = ebq_segment_volume_demo(side, outputPath, seed)
%EBQ_SEGMENT_VOLUME_DEMO  Segmentation of a noisy 3-D volume with ebq_label.
%   EBQ_SEGMENT_VOLUME_DEMO makes a 96 x 96 x 96 volume of random balls (the
%   truth), adds Gaussian noise of standard deviation 0.35, and segments it
%   twice with ebq_label on the 6-connected volume grid (Potts pair cost,
%   contrast-sensitive weights from ebq_grid_weights, alpha-expansion):
%     two classes   balls (value 1) or background (value 0)
%     four classes  two overlapping sets of balls, values 0 to 3
%   It prints how many voxels each result gets right (and the noisy data
%   alone, each voxel its likeliest class) and writes
%   ebq_segment_volume_demo.png into the current folder: three slices, each
%   a row of the noisy two-class volume, its segmentation, the noisy
%   four-class volume and its segmentation.
%
%   EBQ_SEGMENT_VOLUME_DEMO(SIDE, OUTPUTPATH, SEED) takes another side of the
%   cube, output file ('' writes none) and seed of the balls and the noise.
%   Give [] to keep a default. RESULT = EBQ_SEGMENT_VOLUME_DEMO(...) returns
%   the truths, the noisy volumes, both labellings, the fractions right and
%   the Info of both runs.
%
%   The problem, in a few lines (see the code):
%     Unary     H x W x D x L: (value - c)^2 / (2 * 0.35^2) for class c,
%               the negative log-likelihood of a Gaussian around c
%     Pairwise  ebq_grid_weights(noisy, 'Connectivity', 6, 'Lambda', 2):
%               H x W x D x 3, neighbours of similar value pay more for
%               different labels
%     PairCost  'potts'
%   The Python counterpart, examples/python/segment_volume.py, makes its
%   volume with scikit-image and cuts the two classes with ebq.FlowGraph.
%
%   ebq_label and ebq_grid_weights must be on the path (run scripts/demo.sh,
%   or build_plugins); the demo also looks in build/demo/octave and
%   build/release/octave.
%
%   See also EBQ_LABEL, EBQ_GRID_WEIGHTS, EBQ_SEGMENT_DEMO.

  noise = 0.35;
  lambda = 2;
  if nargin < 1 || isempty(side), side = 96; end
  if nargin < 2 || isempty(outputPath), outputPath = 'ebq_segment_volume_demo.png'; end
  if nargin < 3 || isempty(seed), seed = 1; end
  here = fileparts(mfilename('fullpath'));
  find_label_command(fileparts(here), 'ebq_segment_volume_demo');

  rand('state', seed);
  randn('state', seed);
  truth2 = balls(side, 0.3);
  truth4 = balls(side, 0.3) + 2 * balls(side, 0.4);
  noisy2 = truth2 + noise * randn(size(truth2));
  noisy4 = truth4 + noise * randn(size(truth4));

  [labels2, right2, alone2, info2] = segment(noisy2, truth2, 2, noise, lambda);
  fprintf('two classes, %d voxels: %.2f%% right (data alone %.2f%%), %.2f s, %d sweeps\n', ...
          numel(truth2), 100 * right2, 100 * alone2, info2.Time, info2.Sweeps);
  [labels4, right4, alone4, info4] = segment(noisy4, truth4, 4, noise, lambda);
  fprintf('four classes, %d voxels: %.2f%% right (data alone %.2f%%), %.2f s, %d sweeps\n', ...
          numel(truth4), 100 * right4, 100 * alone4, info4.Time, info4.Sweeps);

  if ~isempty(outputPath)
    grey = @(v, low, high) min(max((v - low) / (high - low), 0), 1);
    gap = ones(side, 4);
    picture = [];
    for k = round(side * [1 2 3] / 4)
      row = [grey(noisy2(:, :, k), -0.5, 1.5), gap, grey(labels2(:, :, k) - 1, 0, 1), gap, ...
             grey(noisy4(:, :, k), -0.5, 3.5), gap, grey(labels4(:, :, k) - 1, 0, 3)];
      picture = [picture; ones(4 * ~isempty(picture), size(row, 2)); row];
    end
    imwrite(uint8(round(255 * picture)), outputPath);
    fprintf('Wrote %s\n  rows: slices; panels: two-class volume, segmentation, four-class volume, segmentation\n', ...
            outputPath);
  end
  if nargout > 0
    result = struct('truth2', truth2, 'noisy2', noisy2, 'labels2', labels2, 'right2', right2, ...
                    'alone2', alone2, 'info2', info2, 'truth4', truth4, 'noisy4', noisy4, ...
                    'labels4', labels4, 'right4', right4, 'alone4', alone4, 'info4', info4);
  end
end

function [labels, right, alone, info] = segment(noisy, truth, classes, noise, lambda)
% ebq_label on the 6-connected volume; the fractions of voxels right (class
% c is label c + 1) with and without the pair costs.
  unary = zeros([size(noisy), classes], 'single');
  for c = 0:classes - 1
    unary(:, :, :, c + 1) = (noisy - c) .^ 2 / (2 * noise ^ 2);
  end
  pairwise = ebq_grid_weights(noisy, 'Connectivity', 6, 'Lambda', lambda);
  [labels, ~, info] = ebq_label(unary, pairwise, 'potts', 'Connectivity', 6);
  [~, nearest] = min(unary, [], 4);
  right = mean(labels(:) - 1 == truth(:));
  alone = mean(nearest(:) - 1 == truth(:));
end

function inside = balls(side, fraction)
% A side^3 volume of random balls (radius side/16 to side/8), 1 inside and 0
% outside, added until they fill about FRACTION of it.
  inside = false(side, side, side);
  while nnz(inside) < fraction * numel(inside)
    centre = 1 + rand(1, 3) * (side - 1);
    radius = side / 16 + rand * side / 16;
    low = max(1, floor(centre - radius));
    high = min(side, ceil(centre + radius));
    [i, j, k] = ndgrid(low(1):high(1), low(2):high(2), low(3):high(3));
    ball = (i - centre(1)) .^ 2 + (j - centre(2)) .^ 2 + (k - centre(3)) .^ 2 <= radius ^ 2;
    inside(low(1):high(1), low(2):high(2), low(3):high(3)) = ...
        inside(low(1):high(1), low(2):high(2), low(3):high(3)) | ball;
  end
  inside = double(inside);
end
