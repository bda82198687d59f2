function octave_package_check(mode, results_file, expected, plugin_dir)
% The installed Octave package, in two Octave sessions (a MEX file of one
% name loads once per process):
%   octave_package_check('installed', FILE, VERSION)
%     loads the package, checks that every command is its MEX file with its
%     help, that ebq_version() is VERSION, runs the problems and saves their
%     results in FILE;
%   octave_package_check('reference', FILE, [], PLUGIN_DIR)
%     runs the same problems with the plug-ins in PLUGIN_DIR (the CMake
%     build's) and compares every result with FILE, bit for bit.
% Ends Octave with status 0 only when every check passed.
  global ebq_checks
  ebq_checks = struct('passed', 0, 'failed', 0);
  stopped = 0;
  try
    if strcmp(mode, 'installed')
      pkg('load', 'ebq');
      check_installed(expected);
      results = run_problems();
      save('-binary', results_file, 'results');
    else
      addpath(plugin_dir, '-begin');
      expect_true(strncmp(which('Ebbrin'), plugin_dir, numel(plugin_dir)), 'the reference Ebbrin is the CMake build''s');
      compare(load(results_file).results, run_problems());
    end
  catch err
    stopped = 1;
    printf('FAIL: %s check stopped: %s\n', mode, err.message);
  end
  failed = ebq_checks.failed + stopped;
  printf('%s: %d passed, %d failed\n', mode, ebq_checks.passed, failed);
  exit(double(failed > 0 || ebq_checks.passed == 0));
end

function check_installed(expected)
% Each command comes from the package, the plug-ins as MEX files with their
% help; the version is the project's.
  list = pkg('list');
  expect_true(numel(list) == 1 && strcmp(list{1}.name, 'ebq') && list{1}.loaded, 'ebq is the one package, loaded');
  folder = list{1}.dir;
  for name = {'Ebbrin', 'Quellin', 'ebq_label'}
    file = which(name{1});
    [~, ~, extension] = fileparts(file);
    expect_true(strncmp(file, folder, numel(folder)) && strcmp(extension, '.mex'), ...
                sprintf('which %s names the package''s MEX file (%s)', name{1}, file));
    text = help(name{1});
    expect_true(~isempty(strfind(text, '[Labels, ')) && ~isempty(strfind(upper(text), upper(name{1}))), ...
                ['help ' name{1} ' shows the help file']);
  end
  for name = {'ebq_pairwise', 'ebq_grid_weights', 'ebq_version'}
    expect_true(strncmp(which(name{1}), folder, numel(folder)), [name{1} ' comes from the package']);
    expect_true(~isempty(help(name{1})), ['help ' name{1}]);
  end
  expect_same(ebq_version(), expected, 'ebq_version() is the version of the file VERSION');
end

function results = run_problems()
% A few problems of each command: both move kinds of the plug-ins, and
% ebq_label on the grid (4- and 8-connected, families and a table) and on a
% general graph. Each entry: the name and every output of the call.
  results = {};
  for seed = 1:2
    p = grid_problem(9, 7, 4, seed);
    for plugin = {'Ebbrin', 'Quellin'}
      for expansion = [0 1]
        args = plugin_args(plugin{1}, p, expansion);
        out = cell(1, 3);
        [out{:}] = feval(plugin{1}, args{:});
        results(end + 1, :) = {sprintf('%s seed %d expansion %d', plugin{1}, seed, expansion), out};
      end
    end
  end
  rand('state', 7);
  h = 10; w = 8; L = 5;
  unary = single(floor(rand(h, w, L) * 1000) / 37);
  weights = single(0.1 * (1 + floor(rand(h, w, 4) * 20)));
  table = single(floor(rand(L) * 9) / 4);
  table(1:L + 1:end) = 0;
  calls = {
    {unary, weights(:, :, 1:2), 'potts'}
    {unary, weights(:, :, 1:2), 'linear', 'Truncation', 2, 'Moves', 'swap'}
    {unary, weights, 'quadratic', 'Scale', 0.5, 'Connectivity', 8}
    {unary, weights(:, :, 1:2), table, 'Guard', true, 'RandomOrder', true, 'Seed', 3}
    {reshape(permute(unary, [3 1 2]), L, []), ebq_pairwise(double(weights(:, :, 1)), 'Connectivity', 8), ...
     'linear', 'Moves', 'swap'}
  };
  % The quadratic family and the table are not metrics: the warning that says
  % so is expected here.
  warning('off', 'all');
  for k = 1:numel(calls)
    out = cell(1, 3);
    [out{:}] = ebq_label(calls{k}{:});
    out{3} = rmfield(out{3}, 'Time');  % the one figure that is not the result's
    results(end + 1, :) = {sprintf('ebq_label call %d', k), out};
  end
end

function compare(installed, reference)
  expect_true(isequal(size(installed), size(reference)), 'the same problems ran in both sessions');
  for k = 1:size(reference, 1)
    expect_true(same_bits(installed{k, 2}, reference{k, 2}), ...
                [installed{k, 1} ': the package gives the CMake build''s bits']);
  end
end

function same = same_bits(a, b)
% Equal in class, size and every bit (structs field by field, cells entry
% by entry).
  if iscell(a) || isstruct(a)
    same = strcmp(class(a), class(b)) && isequal(size(a), size(b));
    if isstruct(a)
      same = same && isequal(fieldnames(a), fieldnames(b));
      a = struct2cell(a);
      b = struct2cell(b);
    end
    for k = 1:numel(a)
      same = same && same_bits(a{k}, b{k});
    end
  elseif isnumeric(a) && ~issparse(a)
    same = strcmp(class(a), class(b)) && isequal(size(a), size(b)) && ...
           isequal(typecast(a(:), 'uint8'), typecast(b(:), 'uint8'));
  else
    same = strcmp(class(a), class(b)) && isequaln(a, b);
  end
end
