function determinism_octave(plugin_dir, expected_file)
% Runs the plug-in problems of probe_plugin.cpp with the Octave plug-ins in
% PLUGIN_DIR and compares each result line with the line of the same problem
% in EXPECTED_FILE. Prints every difference and "N problems, M differ";
% ends Octave with status 1 if a line differs or is missing.
  addpath(plugin_dir, '-begin');
  expected = read_expected(expected_file);
  differ = 0;
  count = 0;
  for plugin = {'Ebbrin', 'Quellin'}
    name = plugin{1};
    for flag = [1, 0]
      args = plugin_problem(name, flag);
      [labels, before, after] = feval(name, args{:});
      if flag > 0
        problem = [lower(name) '.expansion'];
      else
        problem = [lower(name) '.swap'];
      end
      digits = '0123456789abcdef';
      line = sprintf('%s labels=%s before=%s after=%s', problem, digits(labels(:)' + 1), ...
                     hex_bits(before), hex_bits(after));
      count = count + 1;
      if isfield(expected, strrep(problem, '.', '_')) && strcmp(expected.(strrep(problem, '.', '_')), line)
        printf('same     %s\n', problem);
      else
        differ = differ + 1;
        printf('DIFFERS  %s\n  got:      %s\n', problem, line);
      end
    end
  end
  printf('%d problems, %d differ\n', count, differ);
  exit(differ > 0);
end

function args = plugin_problem(name, flag)
% The inputs of probe_plugin.cpp: an 8 x 7 image, 6 labels, 8-connected.
  rows = 8; cols = 7; n = rows * cols; labels = 6;
  s = 0:n - 1;
  cls = mod(3 * s + 1, labels)';
  [l, ss] = ndgrid(0:labels - 1, s);
  unary = single(mod(7 * ss + 13 * l + 5, 23) * 100 / 3);
  guide = single(reshape(mod(5 * s + 2, 11) / 2, rows, cols));
  channels = cell(1, 3);
  for c = 1:3
    channels{c} = single(reshape(mod(s * (c + 2) + c, 7) / 4, rows, cols));
  end
  [a, b] = ndgrid(s, s);
  near = abs(mod(a, rows) - mod(b, rows)) <= 1 & abs(floor(a / rows) - floor(b / rows)) <= 1 & a ~= b;
  lo = min(a, b); hi = max(a, b);
  w = (mod(11 * lo + 3 * hi, 9) + 1) / 10;
  pairwise = sparse(a(near) + 1, b(near) + 1, w(near), n, n);
  labelcost = zeros(labels, labels, 'single');
  if strcmp(name, 'Ebbrin')
    args = {cls, unary, pairwise, labelcost, guide, flag};
  else
    args = {cls, unary, pairwise, labelcost, guide, channels{:}, flag};
  end
end

function text = hex_bits(value)
  text = lower(dec2hex(typecast(single(value), 'uint32'), 8));
end

function expected = read_expected(file)
  expected = struct();
  fid = fopen(file, 'r');
  if fid < 0
    error('cannot read %s', file);
  end
  while true
    line = fgetl(fid);
    if ~ischar(line)
      break;
    end
    if isempty(line) || line(1) == '#'
      continue;
    end
    key = strtok(line, ' ');
    expected.(strrep(key, '.', '_')) = line;
  end
  fclose(fid);
end
