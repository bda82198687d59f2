% Benchmark of the plug-ins in GNU Octave (not a test).
%
% Times one Ebbrin and one Quellin call per move kind on a real photograph
% at about 0.25 and 1 megapixel, with 16 labels and a 4-connected Pairwise,
% and prints for each: the time, the energies, the peak memory of the Octave
% process (VmHWM of /proc/self/status) and how much the call raised it. Every
% call runs in an Octave process of its own (this script, started again with
% the call's parameters), so that memory freed by one call and kept by the
% process cannot hide the needs of the next; the peak is reset once the
% inputs are built, so it counts the inputs and the call only.
%
% Two targets are checked:
% - no input is copied: the same call with 64 labels instead of 16 (a Unary
%   four times as large, the engine's own memory unchanged) must not raise
%   the peak of the call by anything near the growth of Unary;
% - at least 90% of the time is spent inside the engine: the same call with a
%   single label goes through every step of the front-end (checks, results,
%   copying Class and Labels, walking Pairwise) and through the engine's set-up
%   and energy sums, but makes no move. Its time bounds the time spent outside
%   the engine from above, so 1 - T(1 label) / T(16 labels) is a lower bound
%   of the engine's share.
%
% Run from the project root after building (Release):
%   octave-cli --norc bench/plugins_bench.m [plug-in folder] [image]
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

function p = photo_problem(rgb, megapixels, num_labels)
  [h, w, ~] = size(rgb);
  scale = sqrt(megapixels * 1e6 / (h * w));
  height = round(h * scale);
  width = round(w * scale);
  [x, y] = meshgrid(linspace(1, w, width), linspace(1, h, height));
  for c = 1:3
    channel{c} = single(interp2(double(rgb(:, :, c)), x, y, 'linear'));
  end
  gray = 0.299 * channel{1} + 0.587 * channel{2} + 0.114 * channel{3};
  n = height * width;
  levels = ((0:num_labels - 1)' + 0.5) * (256 / num_labels);
  p.unary = single(abs(repmat(reshape(gray, 1, n), num_labels, 1) - repmat(single(levels), 1, n)) / 16);
  p.cls = zeros(n, 1);
  p.labelcost = zeros(num_labels, 'single');
  p.guide = gray;
  p.channels = channel;
  % 4-connected, contrast-sensitive weights.
  id = reshape(1:n, height, width);
  a = [reshape(id(2:end, :), [], 1); reshape(id(:, 2:end), [], 1)];
  b = [reshape(id(1:end-1, :), [], 1); reshape(id(:, 1:end-1), [], 1)];
  d = double(gray(a) - gray(b));
  weight = 1 + 4 * exp(-d .^ 2 / 200);
  p.pairwise = sparse([a; b], [b; a], [weight; weight], n, n);
  p.size = [height, width];
end

function args = call_args(name, p, flag)
  args = {p.cls, p.unary, p.pairwise, p.labelcost, p.guide};
  if strcmp(name, 'Quellin')
    args = [args, p.channels];
  end
  args{end + 1} = flag;
end

function r = timed_call(name, p, flag)
  f = str2func(name);
  args = call_args(name, p, flag);
  reset_peak();
  rss_before = status_kb('VmRSS');
  t = tic();
  [labels, r.before, r.after] = f(args{:});
  r.seconds = toc(t);
  r.peak_kb = status_kb('VmHWM');
  r.added_kb = r.peak_kb - rss_before;
end

% Runs one call in a new Octave process and reads back what it measured.
function r = measured_call(plugin_dir, image_file, name, megapixels, num_labels, flag)
  % A fixed mmap threshold keeps the allocator from holding on to the
  % memory freed while the inputs are built, which the call would reuse
  % unseen; one OpenMP thread keeps Octave's idle worker threads from
  % spinning beside the call.
  command = sprintf(['OMP_NUM_THREADS=1 MALLOC_MMAP_THRESHOLD_=131072 MALLOC_TRIM_THRESHOLD_=131072 ' ...
                     '"%s" --norc --no-history --quiet "%s" "%s" "%s" %s %.17g %d %.17g 2>&1'], ...
                    fullfile(OCTAVE_HOME, 'bin', 'octave-cli'), mfilename('fullpathext'), ...
                    plugin_dir, image_file, name, megapixels, num_labels, flag);
  [status, out] = system(command);
  values = sscanf(regexp(out, 'MEASURED[^\n]*', 'match', 'once'), 'MEASURED %f %f %f %f %f');
  if status ~= 0 || numel(values) ~= 5
    error('measured call failed:\n%s', out);
  end
  r = struct('seconds', values(1), 'before', values(2), 'after', values(3), ...
             'peak_kb', values(4), 'added_kb', values(5));
end

args = argv();
plugin_dir = 'build/release/octave';
image_file = 'examples/data/fruits.jpg';
if numel(args) >= 1, plugin_dir = args{1}; end
if numel(args) >= 2, image_file = args{2}; end
addpath(plugin_dir, '-begin');
rgb = imread(image_file);

if numel(args) == 6
  % One measured call: plug-in, megapixels, labels, flag.
  p = photo_problem(rgb, str2double(args{4}), str2double(args{5}));
  clear rgb;
  r = timed_call(args{3}, p, str2double(args{6}));
  printf('MEASURED %.6f %.17g %.17g %d %d\n', r.seconds, r.before, r.after, r.peak_kb, r.added_kb);
  return;
end

printf('plug-ins: %s\nimage: %s\n', which('Ebbrin'), image_file);
kinds = {'swap', 0; 'expansion', 1};
shares = [];
for megapixels = [0.25, 1]
  p = photo_problem(rgb, megapixels, 16);
  printf('\n%d x %d = %d sites, 16 labels, %d pairs; Unary %.1f MB, Pairwise %.1f MB\n', ...
         p.size(1), p.size(2), numel(p.cls), nnz(tril(p.pairwise, -1)), 4 * numel(p.unary) / 2^20, ...
         (16 * nnz(p.pairwise) + 8 * numel(p.cls)) / 2^20);
  clear p;
  printf('%-8s %-10s %9s %14s %14s %9s %9s %9s %8s\n', 'plug-in', 'moves', 'time s', ...
         'EnergyBefore', 'EnergyAfter', 'peak MB', 'call MB', '1-label s', 'engine');
  for plugin = {'Ebbrin', 'Quellin'}
    name = plugin{1};
    for k = 1:rows(kinds)
      r = measured_call(plugin_dir, image_file, name, megapixels, 16, kinds{k, 2});
      r1 = measured_call(plugin_dir, image_file, name, megapixels, 1, kinds{k, 2});
      share = 1 - r1.seconds / r.seconds;
      shares(end + 1) = share;
      printf('%-8s %-10s %9.3f %14.9g %14.9g %9.1f %9.1f %9.3f %7.1f%%\n', name, kinds{k, 1}, ...
             r.seconds, r.before, r.after, r.peak_kb / 1024, r.added_kb / 1024, r1.seconds, ...
             100 * share);
    end
  end
end

% No copy of Unary: 64 labels against 16 at 0.25 megapixel, expansion moves.
r16 = measured_call(plugin_dir, image_file, 'Ebbrin', 0.25, 16, 1);
r64 = measured_call(plugin_dir, image_file, 'Ebbrin', 0.25, 64, 1);
n = prod(size(rgb)(1:2));
growth_mb = 4 * 48 * round(sqrt(0.25e6 / n) * size(rgb, 1)) * round(sqrt(0.25e6 / n) * size(rgb, 2)) / 2^20;
printf(['\nUnary copy check (Ebbrin, expansion, 0.25 MP): the call raised the peak by %.1f MB ' ...
        'with 16 labels and by %.1f MB with 64 labels; a copy of Unary would add %.1f MB more\n'], ...
       r16.added_kb / 1024, r64.added_kb / 1024, growth_mb);
printf('engine share of the time: at least %.1f%% (lowest of all calls), target 90%%\n', ...
       100 * min(shares));
