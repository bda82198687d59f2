% Benchmark of ebq_label's two solvers in GNU Octave (not a test).
%
% A photograph scaled to about 0.4 megapixels, labelled with 64 grey levels
% (data cost: distance of the intensity to each level; pair cost: linear
% truncated at 4; contrast-sensitive 4-connected weights from
% ebq_grid_weights), expansion moves to convergence. Runs alternate between
% 'Solver', 'general' (the flow network every move used before the grid
% solver) and 'Solver', 'grid' on the same inputs in one Octave process;
% the script prints every run, the median time of each solver and their
% ratio, and whether the two reached the same energy. Target: the grid
% solver at least 2x the general one.
%
% Run from the project root after building (Release):
%   octave-cli --norc bench/ebq_label_solvers_bench.m [plug-in folder] [image] [runs] [threads]
%       [connectivity]
% The plug-in folder defaults to build/release/octave, the image to
% examples/data/home.jpg, the runs of each solver to 5, the threads to
% ebq_label's default, the connectivity to 4 (8: the 8-connected grid and
% its weights).

1;

function t = ifelse_text(c, a, b)
  if c, t = a; else, t = b; end
end

args = argv();
plugin_dir = 'build/release/octave';
image_file = 'examples/data/home.jpg';
runs = 5;
threads = {};
if numel(args) >= 1, plugin_dir = args{1}; end
if numel(args) >= 2, image_file = args{2}; end
if numel(args) >= 3, runs = str2double(args{3}); end
if numel(args) >= 4 && ~isempty(args{4}), threads = {'Threads', str2double(args{4})}; end
connectivity = 4;
if numel(args) >= 5, connectivity = str2double(args{5}); end
addpath(plugin_dir, '-begin');
addpath(fileparts(mfilename('fullpath')));  % photo_grey_levels

[unary, image] = photo_grey_levels(imread(image_file), 0.4, 64, 4);
weights = ebq_grid_weights(image, 'Connectivity', connectivity);
[h, w, L] = size(unary);
printf(['ebq_label: %s\nimage: %s, %d x %d (%.2f MP), %d-connected, %d labels, linear cost ' ...
        'truncated at 4, expansion\n'], which('ebq_label'), image_file, h, w, h * w / 1e6, ...
       connectivity, L);
solvers = {'general', 'grid'};
seconds = zeros(runs, 2);
energies = zeros(runs, 2);
for k = 1:runs
  for s = 1:2
    [~, energies(k, s), info] = ebq_label(unary, weights, 'linear', 'Truncation', 4, ...
                                          'Solver', solvers{s}, 'Connectivity', connectivity, ...
                                          threads{:});
    seconds(k, s) = info.Time;
    printf('run %d %-8s %8.3f s  %2d sweeps  energy %.17g\n', k, info.Solver, info.Time, ...
           info.Sweeps, energies(k, s));
  end
end
m = median(seconds, 1);
printf('median: general %.3f s, grid %.3f s: grid solver %.2fx (target 2x); energies %s\n', m(1), ...
       m(2), m(1) / m(2), ifelse_text(all(energies(:, 1) == energies(:, 2)), 'equal', 'differ'));

