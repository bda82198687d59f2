% Benchmark of ebq_label in GNU Octave (not a test).
%
% Labels a photograph scaled to about 1 megapixel with 16 grey levels
% (data cost: distance of the intensity to each level; pair cost: linear
% truncated at 4; contrast-sensitive 4-connected weights from
% ebq_grid_weights / ebq_pairwise), in the grid form (H x W x 16 Unary,
% H x W x 2 single weights) and the general-graph form (16 x N Unary, the
% same weights as a sparse Pairwise), with expansion and swap moves. For
% each call it prints the time, the energies, the rise of the Octave
% process's peak resident memory (VmHWM of /proc/self/status) over the call
% in bytes per pixel, and the share of the call spent in the labelling core
% (Info.Time against the call's own tic/toc).
%
% Every call runs in an Octave process of its own (this script, started
% again with the call's parameters), with the peak reset once the inputs
% are built, so that the rise counts what the call itself allocates.
% Targets: the grid form at most 250 bytes per pixel above the inputs; at
% least 95% of the time in the core.
%
% Run from the project root after building (Release):
%   octave-cli --norc bench/ebq_label_bench.m [plug-in folder] [image]
% The plug-in folder defaults to build/release/octave, the image to
% examples/data/fruits.jpg.

1;

function kb = status_kb(field)
  text = fileread('/proc/self/status');
  token = regexp(text, [field ':\s*(\d+)\s*kB'], 'tokens', 'once');
  kb = str2double(token{1});
end

function reset_peak()
  % Writing 5 to clear_refs resets the peak resident size to the current one.
  fid = fopen('/proc/self/clear_refs', 'w');
  if fid >= 0
    fprintf(fid, '5');
    fclose(fid);
  end
end

function r = timed_call(form, moves, unary, weights)
  args = {'linear', 'Truncation', 4, 'Moves', moves};
  reset_peak();
  rss_before = status_kb('VmRSS');
  t = tic();
  [labels, r.energy, info] = ebq_label(unary, weights, args{:});
  r.seconds = toc(t);
  r.peak_kb = status_kb('VmHWM');
  r.added_kb = r.peak_kb - rss_before;
  r.before = info.EnergyBefore;
  r.core = info.Time;
  r.sweeps = info.Sweeps;
end

% Runs one call in a new Octave process and reads back what it measured.
function r = measured_call(plugin_dir, image_file, form, moves)
  % A fixed mmap threshold keeps the allocator from holding on to memory
  % freed while the inputs are built, which the call would reuse unseen.
  command = sprintf(['OMP_NUM_THREADS=1 MALLOC_MMAP_THRESHOLD_=131072 MALLOC_TRIM_THRESHOLD_=131072 ' ...
                     '"%s" --norc --no-history --quiet "%s" "%s" "%s" %s %s 2>&1'], ...
                    fullfile(OCTAVE_HOME, 'bin', 'octave-cli'), mfilename('fullpathext'), ...
                    plugin_dir, image_file, form, moves);
  [status, out] = system(command);
  values = sscanf(regexp(out, 'MEASURED[^\n]*', 'match', 'once'), 'MEASURED %f %f %f %f %f %f %f %f %f');
  if status ~= 0 || numel(values) ~= 9
    error('measured call failed:\n%s', out);
  end
  r = struct('seconds', values(1), 'core', values(2), 'before', values(3), 'energy', values(4), ...
             'peak_kb', values(5), 'added_kb', values(6), 'sweeps', values(7), 'pixels', values(8), ...
             'input_mb', values(9));
end

args = argv();
plugin_dir = 'build/release/octave';
image_file = 'examples/data/fruits.jpg';
if numel(args) >= 1, plugin_dir = args{1}; end
if numel(args) >= 2, image_file = args{2}; end
addpath(plugin_dir, '-begin');
addpath(fileparts(mfilename('fullpath')));  % photo_grey_levels

if numel(args) == 4
  % One measured call: form ('grid' or 'sparse') and moves.
  rgb = imread(image_file);
  [unary, image] = photo_grey_levels(rgb, 1, 16, 16);
  [h, w, ~] = size(unary);
  clear rgb;
  if strcmp(args{3}, 'grid')
    weights = ebq_grid_weights(image);
  else
    weights = ebq_pairwise(image);
    unary = reshape(permute(unary, [3, 1, 2]), 16, h * w);
  end
  clear image;
  input_mb = (4 * numel(unary) + (issparse(weights) * 12 + ~issparse(weights) * 4) * nnz(weights)) / 2^20;
  r = timed_call(args{3}, args{4}, unary, weights);
  printf('MEASURED %.6f %.6f %.17g %.17g %d %d %d %d %.3f\n', r.seconds, r.core, r.before, r.energy, ...
         r.peak_kb, r.added_kb, r.sweeps, h * w, input_mb);
  return;
end

printf('ebq_label: %s\nimage: %s, scaled to about 1 megapixel, 16 labels, linear cost truncated at 4\n', ...
       which('ebq_label'), image_file);
printf('%-7s %-10s %8s %8s %14s %14s %7s %9s %9s %8s %8s\n', 'form', 'moves', 'call s', 'core s', ...
       'EnergyBefore', 'Energy', 'sweeps', 'inputs MB', 'call MB', 'B/pixel', 'in core');
for form = {'grid', 'sparse'}
  for moves = {'expansion', 'swap'}
    r = measured_call(plugin_dir, image_file, form{1}, moves{1});
    printf('%-7s %-10s %8.3f %8.3f %14.9g %14.9g %7d %9.1f %9.1f %8.1f %7.1f%%\n', form{1}, moves{1}, ...
           r.seconds, r.core, r.before, r.energy, r.sweeps, r.input_mb, r.added_kb / 1024, ...
           r.added_kb * 1024 / r.pixels, 100 * r.core / r.seconds);
  end
end
printf('targets: grid form at most 250 B/pixel above the inputs; at least 95%% of the call in the core\n');
