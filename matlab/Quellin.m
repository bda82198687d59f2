function varargout = Quellin(varargin)
%QUELLIN Label every pixel by graph-cut moves, with guided pair costs gated by
%   three channel images.
%   [Labels, EnergyBefore, EnergyAfter] = Quellin(Class, Unary, Pairwise, ...
%       Labelcost, GuidedImage, Channel1, Channel2, Channel3)
%   [...] = Quellin(..., Channel3, ExpansionFlag)
%
%   Works as Ebbrin, with one difference in the pair cost of two neighbours r
%   and s: the order penalty of 10000 (for labels that run against the order of
%   the GuidedImage values) applies only where the gate is open, that is where
%   every channel differs between r and s by less than 1:
%       fix(ChannelK(r) - ChannelK(s)) == 0 for K = 1, 2, 3
%   (the difference taken in single precision). Where the gate is closed, the
%   pair pays the label distance |label(r) - label(s)| alone. A channel
%   difference that is NaN or of magnitude 2^31 or more closes the gate.
%
%   Inputs: Class, Unary, Pairwise, Labelcost, GuidedImage and ExpansionFlag as
%   for Ebbrin (see help Ebbrin), and
%     Channel1, Channel2, Channel3  single 2-D matrices with numSites elements
%                  each (any shape), one value per site in element order.
%
%   Results, move kinds, threads, Ctrl-C and the single-site shortcut: as for
%   Ebbrin.
%
%   Errors: as for Ebbrin (with identifiers Quellin:badInput,
%   Quellin:outOfMemory, Quellin:interrupted and Quellin:failed), except
%     "Eight or nine arguments are required."  for a wrong number of inputs;
%     "Guided image must be a matrix of class SINGLE" also for a channel that is
%       not a single 2-D matrix (tested after GuidedImage, in channel order);
%     "Size of every channel image must match the number of pixels" (tested
%       right after the size of GuidedImage).
%
%   Example (three pixels in a row, 3 labels): the third pixel differs from the
%   second in Channel1 by 5, so the gate between them is closed, and its label
%   0 below the second's label 1 costs the label distance 1, not 10000, even
%   though its guide value is larger. Labels is [0; 1; 0], EnergyAfter 2 (Ebbrin,
%   without the gate, gives [0; 0; 0] and EnergyAfter 9 for the same inputs).
%     img = single([1 2 3]);
%     c1 = single([10 10 15]); c2 = single([0 0 0]); c3 = single([7 7 7]);
%     Pairwise = sparse([2 3], [1 2], [1 1], 3, 3);
%     Unary = single([0 9 0; 9 0 9; 9 9 9]);
%     [Labels, before, after] = Quellin([0; 0; 0], Unary, Pairwise, ...
%         zeros(3, 'single'), img, c1, c2, c3, 1);
%
%   Build with build_plugins. See also EBBRIN, BUILD_PLUGINS.
%
%   This file holds the help text only. Called in place of the compiled
%   plug-in (when Quellin.mex or Quellin.mexa64 is not on the path, or comes
%   after this file's folder on it), it raises the error Quellin:notBuilt,
%   which says how to build the plug-in and add it to the path.

  here = fileparts(mfilename('fullpath'));
  error('Quellin:notBuilt', ['The compiled plug-in Quellin.%s is not on the path: %s is only ' ...
        'its help file. Build the plug-in with build_plugins (in the matlab folder of the ' ...
        'project) or with CMake (into <build>/octave), then addpath the folder that holds it, ' ...
        'ahead of %s'], mexext(), fullfile(here, 'Quellin.m'), here);
end
