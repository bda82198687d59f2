function varargout = ebq_label(varargin)
%EBQ_LABEL Label an image or a graph by graph-cut moves, with the pair cost of your choice.
%   [Labels, Energy, Info] = ebq_label(Unary, Pairwise, PairCost)
%   [...] = ebq_label(Unary, Pairwise, PairCost, Name, Value, ...)
%
%   Minimises, over a label from 1 to L for every site, the energy
%       sum over sites s of (data cost of label(s) at s)
%     + sum over neighbour pairs {p, q} of weight(p, q) * PairCost(label(p), label(q))
%     + sum over labels l used by some site of LabelCost(l)
%     + sum over subsets k of which some site uses a label of LabelSubsetCost(k)
%   by alpha-expansion or alpha-beta swap moves, each solved exactly by a
%   minimum cut. The moves work in single precision in a fixed order, so
%   results are reproducible bit for bit. The energies reported (Energy and
%   the energies in Info) are doubles: every term is formed in single
%   precision as the moves use it (a data cost; weight times pair cost, the
%   product in single), then the terms are summed in double in a fixed
%   order (data costs site by site; pairs in the engine's pair order;
%   Energy = DataEnergy + PairEnergy). So they are exact to double rounding
%   of the single-precision terms, also over millions of sites: 16e6 sites
%   of cost single(0.1) give 1600000.0238418579. (Ebbrin and Quellin keep
%   their single-precision sums.) The sweep rule and the guard compare these
%   doubles.
%
%   Three problem forms; a sparse Pairwise selects the general graph, a 4-D
%   Unary a volume, anything else the image grid (so a one-label image is
%   not taken for a graph).
%
%   Image grid (Labels is H x W):
%     Unary     H x W x L: Unary(i, j, l) is the cost of label l at pixel
%               (i, j) (an H x W matrix is a one-label problem, with a
%               warning). Pixels are
%               the sites, numbered in column-major order (site i + (j-1)*H).
%     Pairwise  the weights of the 4-connected grid:
%                 []          every pair weighs 1;
%                 a scalar    every pair (diagonals included) weighs that;
%                 H x W x 2   Pairwise(i, j, 1) between (i, j) and (i+1, j),
%                             Pairwise(i, j, 2) between (i, j) and (i, j+1);
%                 H x W x 4   8-connected: also Pairwise(i, j, 3) between
%                             (i, j) and (i+1, j+1), Pairwise(i, j, 4) between
%                             (i, j) and (i+1, j-1).
%               Entries that point outside the image are ignored.
%               ebq_grid_weights builds this array from an image.
%   Volume (Labels is H x W x D; CT and MRI scans, microscopy stacks,
%   video as space-time):
%     Unary     H x W x D x L: Unary(i, j, k, l) is the cost of label l at
%               voxel (i, j, k); voxels are numbered in column-major order
%               (site i + (j-1)*H + (k-1)*H*W). (An H x W x D x 1 array
%               is H x W x D to Octave and MATLAB, so it is read as an
%               image of D labels: a one-label volume would be pointless.)
%     Pairwise  the weights of the 6- or 26-connected volume:
%                 []              every pair weighs 1;
%                 a scalar        every pair weighs that;
%                 H x W x D x 3   6-connected: Pairwise(i, j, k, 1) between
%                                 (i, j, k) and (i+1, j, k), layer 2 and
%                                 (i, j+1, k), layer 3 and (i, j, k+1);
%                 H x W x D x 13  26-connected: layers 1-4 are the image's
%                                 (i+1, j, k), (i, j+1, k), (i+1, j+1, k),
%                                 (i+1, j-1, k); layer 5 is (i, j, k+1);
%                                 layers 6-13 are (i-1, j, k+1),
%                                 (i+1, j, k+1), (i, j-1, k+1),
%                                 (i, j+1, k+1), (i-1, j-1, k+1),
%                                 (i+1, j-1, k+1), (i-1, j+1, k+1),
%                                 (i+1, j+1, k+1);
%               each layer stored at (i, j, k), the voxel it starts from.
%               The layers keep the image's four exactly as they are, and
%               ebq.label in Python stores every new layer at the same voxel
%               (its (D, H, W, K) array is this one with the volume's axes
%               reversed; as for images, only its anti-diagonal layer
%               (i+1, j-1, k) is stored at the other voxel of the pair), so
%               the same volume gives the same bits in both. Entries that
%               point outside the volume are not read. A volume of depth 1
%               is the image: 6 gives what 4 gives and 26 what 8 gives.
%               Energies are summed in a fixed order: a voxel's neighbours
%               in ascending site order, cut into groups of four from the
%               first, the groups taken last to first; the same order a
%               sparse Pairwise of the same pairs (each pair stored) gives,
%               so both forms give the same bits.
%   General graph (Labels is N x 1):
%     Unary     L x N: Unary(l, s) is the cost of label l at site s.
%     Pairwise  sparse N x N (double or logical): every stored entry below
%               the diagonal, Pairwise(r, s) with r > s, links r and s with
%               that weight; entries on and above the diagonal are ignored,
%               so a symmetric matrix gives each pair once (as for Ebbrin).
%               ebq_pairwise builds it for an image grid.
%
%   PairCost, the same in both forms:
%     an L x L matrix   PairCost(l1, l2) is the cost when the site of the pair
%                       with the larger (column-major) index has label l1 and
%                       the other l2; a symmetric table makes the order moot.
%     'potts'           Scale * min(l1 ~= l2, Truncation)
%     'linear'          Scale * min(|l1 - l2|, Truncation)
%     'quadratic'       Scale * min((l1 - l2)^2, Truncation)
%
%   Unary, weights and PairCost may be single, double, any integer class or
%   logical: single arrays are read in place, others are converted to single
%   once (a copy the size of the array). Infinite data costs (Inf) forbid a
%   label at a site: it is never chosen where a finite label exists, and the
%   default start avoids it; a site whose every label costs Inf is refused,
%   naming the site. NaN (anywhere), -Inf in Unary and infinite weights or
%   PairCost values are refused.
%
%   Options (Name, Value; names in any case, the last of a repeated name wins):
%     'Moves'         'expansion' (default) or 'swap'.
%     'MaxSweeps'     at most this many sweeps (default 100; Inf: no limit).
%                     A run stops after the first sweep that does not lower
%                     the energy; the first sweep always runs. 0 runs none:
%                     Energy is then the energy of the start.
%     'Tolerance'     a finite number, 0 or more (default 0): the run also
%                     stops after a sweep that lowers the energy by less
%                     than Tolerance x |energy before that sweep|
%                     (StopReason 'tolerance'). The last sweeps of a long
%                     run often gain a fraction of a per cent each: 1e-3
%                     cuts them off. 0 runs to convergence, bit for bit as
%                     without the option. The rule is formed in double, so
%                     any finite tolerance is taken as it is (one of 1 or
%                     more ends a run of positive energies after its first
%                     sweep); negative, NaN and Inf are refused.
%     'TimeLimit'     seconds, more than 0 (default Inf: no limit): the run
%                     stops once that much time has passed since it began
%                     (StopReason 'time_limit') and returns its labels with
%                     their exact energies. The clock is read before the
%                     first move, after every move and, within a move,
%                     about every 65,536 steps of its max-flow search; a
%                     move that the limit falls in is abandoned (it changes
%                     nothing; a run whose first move outlasts the limit
%                     returns its start). So a move that takes longer than
%                     the limit does not hold the call up, but reading the
%                     inputs and the start's energy, building the network
%                     of the move in progress and the final energies are
%                     not cut short: over millions of pixels a short limit
%                     can be passed by a second or more. Where the limit
%                     falls depends on the machine and its load: a
%                     time-limited run is the one run that may give other
%                     results from call to call and from host to host.
%     'Init'          the start: a label from 1 to L per site, any shape with
%                     H*W (H*W*D, or N) elements, any numeric class. Default: at
%                     every site the label of least data cost (ties to the
%                     lowest label).
%     'RandomOrder'   true: a new random label order for every sweep
%                     (default false: 1, 2, ..., L).
%     'Seed'          the seed of that order, a whole number (with
%                     'RandomOrder', true only); without it the seed comes
%                     from the clock. Info.Seed gives it back, so a run can
%                     be repeated.
%     'Verbose'       1, true or 'on': one line per sweep (sweep, energy,
%                     seconds since the run began). 2: also a line within
%                     a sweep after the run's first move and then every 2
%                     seconds or so, with the sweep, the move in it (of how
%                     many; "at most" for swap moves, which skip the pairs
%                     of labels no pixel holds), the energy at the start
%                     of that sweep (the energy between two moves is not
%                     known: summing it would cost as much as the moves)
%                     and the seconds. Default 0, false or 'off' (silent).
%                     'Guard' and 'RandomOrder' take 'on' and 'off' too.
%     'Connectivity'  4 or 8 for an image: default 4, or 8 when Pairwise
%                     is H x W x 4. 6 or 26 for a volume: default 6, or 26
%                     when Pairwise is H x W x D x 13. (6 and 26 are refused
%                     for an image, 4 and 8 for a volume; neither applies to
%                     a general graph.)
%     'Guard'         true (default): a move whose result would raise the
%                     energy is refused and the labels stay. false: every
%                     move's result is taken.
%     'Threads'       threads a move may use to build its network and read
%                     its result back: a whole number from 1 to 1024;
%                     moves of tens of thousands of sites use them all.
%                     Default: each move uses as many of the hardware
%                     threads, at most 8, as pay for its size (one below
%                     524,288 sites, then one per 262,144 sites), so that
%                     a run is not slower than on one thread. The max-flow
%                     of a move runs on one thread. The result is the same
%                     bits for every count.
%     'Scale'         for 'potts', 'linear', 'quadratic': finite, >= 0
%                     (default 1).
%     'Truncation'    for the same: >= 0, Inf for none (default Inf). With
%                     'potts' one of 1 or more truncates nothing and gives
%                     a warning.
%     'Solver'        the max-flow solver of every move: 'auto' (default),
%                     'grid' or 'general'. 'grid' is the grid max-flow (its
%                     residuals in per-direction arrays over tiles of the
%                     grid, no arc records), for image grids (4- or
%                     8-connected) and volumes (6- or 26-connected);
%                     'general' is the general flow network, which any
%                     Pairwise can use. 'auto' takes 'grid' for every grid
%                     and volume (but for one a few sites thick in some
%                     axis, a strip or a volume of two or three planes,
%                     which its tiles of 8 x 8 or 4 x 4 x 4 sites would pad
%                     to many times its memory (a volume one plane deep is
%                     an image grid and takes 'grid'), and for label costs
%                     above 0, whose extra nodes are no grid) and 'general'
%                     otherwise; 'grid' with a sparse Pairwise or label
%                     costs above 0 is refused. Both give identical labels
%                     when the costs and weights are integers; otherwise
%                     the energies may differ in the last bits (each solver
%                     gives the same bits on every machine and thread
%                     count). Info.Solver says which one ran.
%     'LabelCost'     a cost charged once for every label that some site
%                     takes, however many sites take it: a scalar for every
%                     label or a vector of L costs (default [], none). A run
%                     then uses a label only where it lowers the other costs
%                     by more than its cost, so it chooses how many labels
%                     it needs. (The L x L Labelcost of Ebbrin and Quellin
%                     has no counterpart: an L x L LabelCost is refused.)
%     'LabelSubsets'  L x K logical or 0/1: column k is a subset of labels,
%                     charged 'LabelSubsetCost'(k) once when some site takes
%                     any of its labels (a vector of K costs, given with it).
%                     Subsets may overlap; each needs at least one label.
%                     Label costs are finite and >= 0 (a cost of 0 is none).
%
%   Results:
%     Labels   double, labels 1 to L: H x W (image), H x W x D (volume) or
%              N x 1 (graph).
%     Energy   double scalar: the energy of Labels.
%     Info     struct with the fields
%                EnergyBefore    energy of the start
%                EnergyPerSweep  1 x Sweeps: the energy after every sweep
%                DataEnergy, PairEnergy, LabelEnergy  the parts of Energy
%                                (Energy = DataEnergy + PairEnergy +
%                                LabelEnergy in double; LabelEnergy is the
%                                label and subset costs of the labels used)
%                LabelsUsed      1 x K: the labels some site has, ascending
%                Sweeps          sweeps run to their end (a sweep that
%                                'TimeLimit' cut short is not counted,
%                                nor in EnergyPerSweep; its moves are in
%                                Moves)
%                Moves           moves solved (expansions or swaps tried)
%                MovesRefused    moves the guard refused
%                Time            seconds spent labelling (the core's run)
%                StopReason      'converged' (a sweep did not lower the
%                                energy), 'sweep_limit', 'tolerance' (a
%                                sweep lowered it by less than
%                                'Tolerance' allows) or 'time_limit'
%                Seed            uint64 seed of the random order, or [].
%                Solver          'grid' or 'general': the solver that ran.
%
%   Exact and approximate moves. Every swap move is exact when PairCost is a
%   semi-metric (zero diagonal, symmetric, not negative), every expansion
%   move when it is a metric (also the triangle inequality): 'potts' and
%   'linear', truncated or not, are metrics; 'quadratic' is a semi-metric
%   only. Otherwise a move is approximated and could raise the energy; the
%   guard ('Guard', true, the default) refuses such moves and undoes a sweep
%   that rounding alone left above its start, so Energy never exceeds
%   Info.EnergyBefore.
%
%   Label costs in the moves. Both move kinds represent them exactly (per
%   subset or label whose use the move can change, a node linked to the
%   sites by a tree of fan-out 16; none for a subset that the move's own
%   terms show every best move keeps, and no max-flow for an expansion, or
%   a swap whose sites all hold its second label, whose terms show that no
%   set of sites can pay for taking the other label), so
%   they never make a move approximate: an expansion of label a saves the
%   cost of a subset without a only when every site with a label of it
%   takes a, and pays the cost of a subset with a that no site used when
%   any site takes a; a swap of a and b does the same for the subsets that
%   hold a or b but not both. The guard counts them in the energy change.
%   Runs with label costs use the general network.
%
%   Warnings (once per call each, identifiers in parentheses):
%     a 2-D Unary with a grid Pairwise, read as one label (ebq_label:oneLabel):
%     pass H x W x L for L labels, or L x N with a sparse Pairwise for a graph;
%     'potts' with a 'Truncation' of 1 or more, which has no effect
%     (ebq_label:truncationIgnored);
%     a PairCost that is not a metric with expansion moves (ebq_label:notMetric)
%     or not a semi-metric with swap moves (ebq_label:notSemiMetric);
%     a PairCost table with too many labels for a full triangle test, of
%     which a sample of label triples was tested (ebq_label:metricSampled);
%     a PairCost table whose diagonal is not zero (ebq_label:pairCostDiagonal);
%     negative weights (ebq_label:negativeWeights);
%     a sparse Pairwise with entries only above the diagonal, which links no
%     pair at all (ebq_label:upperTriangle): pass tril(W, -1) or W'.
%
%   Bounded runs: 'MaxSweeps', 'Tolerance' and 'TimeLimit' may be combined;
%   the first that applies ends the run. Results are the same bits on every
%   host and for every 'Threads' count, except where 'TimeLimit' ends a run.
%
%   Ctrl-C: in GNU Octave a run checks for Ctrl-C after every move; it then
%   stops, frees what it holds and raises the error "Interrupted (Ctrl-C)
%   ..." (ebq_label:interrupted) with no result. MATLAB gives a MEX function
%   no documented way to see Ctrl-C: there the call runs to its end (bound
%   it with 'TimeLimit', which returns a result, or 'MaxSweeps').
%
%   Errors: bad input stops the call with one message that names the
%   argument and what was expected (identifier ebq_label:badInput), e.g.
%     "Unary must not hold NaN or -Inf (Inf forbids a label): Unary(2, 3, 1) is NaN"
%     "PairCost must be L x L with L = 4 labels; it is 3 x 3"
%     "Pairwise must be N x N with N = 12, the number of sites (columns of Unary); it is 12 x 13"
%       (when Unary has more rows than columns and its rows would fit
%       Pairwise, the message adds that it may be transposed)
%     "Unary(:, 7) is Inf for every label: site 7 can take no label (...)"
%     "Unknown option 'Mvoes'; the options are Moves, MaxSweeps, ..."
%     "'Init' values must be labels from 1 to 4; element 7 is 0"
%     "Pairwise weights must be finite: Pairwise(2, 1) is NaN"
%     "'LabelCost'(2) is -1: label costs must be finite and not negative"
%     "'LabelSubsets'(:, 3) is empty: a label subset needs at least one label"
%   and "Not enough memory..." (ebq_label:outOfMemory) when memory runs out.
%   Nothing is left allocated after an error.
%
%   Example (fruit and background of a photograph, Potts, contrast-
%   sensitive weights):
%     rgb = double(imread('examples/data/fruits.jpg'));
%     [h, w, ~] = size(rgb);
%     colours = [230 140 30; 60 40 70];        % fruit, background
%     Unary = zeros(h, w, 2, 'single');
%     for l = 1:2
%       d = bsxfun(@minus, rgb, reshape(colours(l, :), 1, 1, 3));
%       Unary(:, :, l) = sum(d .^ 2, 3) / 5000;
%     end
%     Pairwise = ebq_grid_weights(rgb, 'Lambda', 3);
%     [Labels, Energy, Info] = ebq_label(Unary, Pairwise, 'potts');
%     imshow(Labels == 1);
%
%   Build with build_plugins (or CMake); ebq_pairwise.m and
%   ebq_grid_weights.m are installed beside it.
%   See also EBQ_GRID_WEIGHTS, EBQ_PAIRWISE, EBBRIN, QUELLIN, BUILD_PLUGINS.
%
%   This file holds the help text only. Called in place of the compiled
%   plug-in (when ebq_label.mex or ebq_label.mexa64 is not on the path, or comes
%   after this file's folder on it), it raises the error ebq_label:notBuilt,
%   which says how to build the plug-in and add it to the path.

  here = fileparts(mfilename('fullpath'));
  error('ebq_label:notBuilt', ['The compiled plug-in ebq_label.%s is not on the path: %s is only ' ...
        'its help file. Build the plug-in with build_plugins (in the matlab folder of the ' ...
        'project) or with CMake (into <build>/octave), then addpath the folder that holds it, ' ...
        'ahead of %s'], mexext(), fullfile(here, 'ebq_label.m'), here);
end
