function varargout = Ebbrin(varargin)
%EBBRIN Label every pixel by graph-cut moves, with pair costs guided by an image.
%   [Labels, EnergyBefore, EnergyAfter] = Ebbrin(Class, Unary, Pairwise, ...
%       Labelcost, GuidedImage)
%   [...] = Ebbrin(Class, Unary, Pairwise, Labelcost, GuidedImage, ExpansionFlag)
%
%   Minimises, over a label for every site (pixel), the energy
%       sum over sites s of Unary(label(s)+1, s)
%     + sum over neighbour pairs {r, s} of Pairwise(r, s) * cost(label(r), label(s))
%   where cost is 10000 when the site with the strictly larger GuidedImage value
%   has the strictly smaller label, and |label(r) - label(s)| otherwise. Every
%   cost, weight and sum is single precision, so results are reproducible bit
%   for bit.
%
%   Inputs (numLabels = rows of Unary, numSites = columns of Unary; sites are
%   numbered in element order, labels from 0):
%     Class        double vector with numSites elements: the initial label of
%                  every site, 0-based; values are truncated toward zero and must
%                  then name a label (0 to numLabels-1).
%     Unary        single numLabels x numSites matrix: Unary(l+1, s) is the data
%                  cost of label l at site s.
%     Pairwise     sparse double numSites x numSites matrix of neighbour weights.
%                  Only the entries below the diagonal are used: each stored
%                  entry (r, s) with r > s makes r and s neighbours with weight
%                  single(Pairwise(r, s)). Entries on and above the diagonal are
%                  ignored, so a symmetric matrix gives each pair once.
%     Labelcost    single numLabels x numLabels matrix; checked for class and
%                  size only, its values are not used.
%     GuidedImage  single 2-D matrix with numSites elements (any shape): the
%                  ordering guide, one value per site in element order.
%     ExpansionFlag  optional non-empty full double array: a first element
%                  greater than 0 selects alpha-expansion moves; 0, a negative
%                  value or NaN selects alpha-beta swap moves. Without it, swap
%                  moves are used. An empty, sparse or non-double flag is an error.
%
%   Results:
%     Labels       numSites x 1 double: the final label of every site, 0-based.
%     EnergyBefore double scalar: the energy of the labelling given by Class.
%     EnergyAfter  double scalar: the energy of Labels.
%
%   Moves: up to 10 sweeps of alpha-expansion (every label in turn may take
%   over any set of sites) or of alpha-beta swap (every pair of labels may
%   exchange sites), stopping early when a sweep no longer lowers the energy.
%   Each move is solved exactly by a minimum cut, so EnergyAfter does not
%   exceed EnergyBefore. The first sweep always runs, whatever EnergyBefore
%   (also 2^24 = 16777216 or more, where EnergyBefore + 1 rounds back to
%   EnergyBefore in single precision, and Inf).
%   With exactly one site the label of smallest data cost is returned directly
%   (the initial label wins ties).
%
%   Errors (the first failed check is reported, in this order):
%     "Five or six arguments are required."
%     "ExpansionFlag must be a non-empty full array of class DOUBLE"
%     "At most three outputs are allowed."
%     "Class must be a vector of class DOUBLE", "Class must be a full vector,
%       not a sparse one", "Class must be a vector"
%     "Unary term must be a matrix of class SINGLE"
%     "Labelcost term must be a matrix of class SINGLE"
%     "Guided image must be a matrix of class SINGLE"
%     "... must have at most 2147483647 rows, columns and elements"
%     "Size of the guided image must match the number of pixels"
%     "Class size does not match cols in Unary term."
%     "Labelcost is not symmetric or does not match rows in Unary term."
%     "Pairwise is not symmetric or does not match cols in Unary term."
%     "Pairwise must be a sparse matrix of class DOUBLE"
%     "Class must not be empty" (one site), "Class values must be label numbers
%       from 0 to <numLabels-1>"
%     "Not enough memory" or "Not enough memory!" when memory runs out.
%     "Interrupted (Ctrl-C); no result is returned." (see Ctrl-C below).
%   Every error carries an identifier of its kind: Ebbrin:badInput for the
%   refusals, Ebbrin:outOfMemory, Ebbrin:interrupted, and Ebbrin:failed for
%   any other failure of the run (err.identifier after try/catch).
%   Complex inputs are accepted; only their real parts are read.
%   Ctrl-C: in GNU Octave a run checks for Ctrl-C after every move; it then
%   stops, frees what it holds and raises the error above, with no result.
%   Without Ctrl-C the results are exactly those of a run without the check.
%   MATLAB gives a MEX function no documented way to see Ctrl-C: there the
%   call runs to its end (at most 10 sweeps).
%   Moves of 524,288 sites or more read their results back on several
%   threads (one per 262,144 sites, at most 8 and at most the hardware
%   threads); the result is the same bits as on one.
%
%   Example (a 2 x 3 image, 4 labels, 4-connected):
%     img = single([1 2 3; 2 3 4]);
%     [h, w] = size(img); n = h * w; id = reshape(1:n, h, w);
%     down = [reshape(id(2:end, :), [], 1), reshape(id(1:end-1, :), [], 1)];
%     right = [reshape(id(:, 2:end), [], 1), reshape(id(:, 1:end-1), [], 1)];
%     e = [down; right];
%     Pairwise = sparse(e(:, 1), e(:, 2), 1, n, n);
%     Unary = single(rand(4, n));
%     [Labels, before, after] = Ebbrin(zeros(n, 1), Unary, Pairwise, ...
%         zeros(4, 'single'), img, 1);
%
%   Build with build_plugins. See also QUELLIN, BUILD_PLUGINS.
%
%   This file holds the help text only. Called in place of the compiled
%   plug-in (when Ebbrin.mex or Ebbrin.mexa64 is not on the path, or comes
%   after this file's folder on it), it raises the error Ebbrin:notBuilt,
%   which says how to build the plug-in and add it to the path.

  here = fileparts(mfilename('fullpath'));
  error('Ebbrin:notBuilt', ['The compiled plug-in Ebbrin.%s is not on the path: %s is only ' ...
        'its help file. Build the plug-in with build_plugins (in the matlab folder of the ' ...
        'project) or with CMake (into <build>/octave), then addpath the folder that holds it, ' ...
        'ahead of %s'], mexext(), fullfile(here, 'Ebbrin.m'), here);
end
