function contract_test(plugin_dir)
% The argument contract and the results, seen from Octave.
  for plugin = {'Ebbrin', 'Quellin'}
    name = plugin{1};
    expect_same(which(name), fullfile(plugin_dir, [name '.mex']), [name ' is the plug-in under test']);
    text = help(name);
    expect_true(~isempty(strfind(text, 'ExpansionFlag')) && ~isempty(strfind(text, 'EnergyAfter')), ...
                ['help ' name ' explains the inputs and results']);
    check_refusals(name);
    check_results(name);
  end
  check_help_stubs();
end

% A help file called in place of its plug-in (here: from a folder without
% the plug-in) says that the plug-in is not on the path and how to add it.
function check_help_stubs()
  here = fileparts(mfilename('fullpath'));
  stubs = fullfile(fileparts(fileparts(here)), 'matlab');
  folder = tempname();
  mkdir(folder);
  cleanup = onCleanup(@() confirm_and_remove(folder));
  for name = {'Ebbrin', 'Quellin', 'ebq_label'}
    copyfile(fullfile(stubs, [name{1} '.m']), folder);
    stub = fullfile(folder, [name{1} '.m']);
    try
      run_in(folder, name{1});
      expect_true(false, [name{1} ' help file: no error']);
    catch err
      expect_same(err.identifier, [name{1} ':notBuilt'], [name{1} ' help file: identifier']);
      expect_true(~isempty(strfind(err.message, 'not on the path')) && ...
                  ~isempty(strfind(err.message, 'build_plugins')) && ...
                  ~isempty(strfind(err.message, stub)) && ~isempty(strfind(err.message, 'addpath')), ...
                  sprintf('%s help file says how to add the plug-in: "%s"', name{1}, err.message));
    end
  end
end

% Calls NAME with the folder FOLDER first on the path, where only its help
% file is, and puts the path back afterwards.
function run_in(folder, name)
  saved = path();
  restore = onCleanup(@() path(saved));
  addpath(folder);
  feval(name, 1);
end

function confirm_and_remove(folder)
  confirm_recursive_rmdir(false);
  rmdir(folder, 's');
end

function check_refusals(name)
  f = str2func(name);
  p = grid_problem(2, 3, 4, 1);  % 6 sites, 4 labels
  good = plugin_args(name, p);
  required = numel(good);
  if strcmp(name, 'Ebbrin')
    count_message = 'Five or six arguments are required.';
  else
    count_message = 'Eight or nine arguments are required.';
  end
  prefix = [name ': '];
  id = [name ':badInput'];
  expect_error(@() f(good{1:required - 1}), [prefix count_message], [name ' with too few inputs'], id);
  expect_error(@() f(good{:}, 1, 1), [prefix count_message], [name ' with too many inputs'], id);
  expect_error(@() four_outputs(f, good), [prefix 'At most three outputs are allowed.'], ...
               [name ' with four outputs'], id);

  image = 'Guided image must be a matrix of class SINGLE';
  flag = 'ExpansionFlag must be a non-empty full array of class DOUBLE';
  cases = {
    1, single(p.cls), 'Class must be a vector of class DOUBLE'
    1, sparse(p.cls), 'Class must be a full vector, not a sparse one'
    1, zeros(2, 2), 'Class must be a vector'
    2, zeros(4, 6, 2, 'single'), 'Unary term must be a matrix of class SINGLE'
    4, zeros(4), 'Labelcost term must be a matrix of class SINGLE'
    5, double(p.guide), image
    5, zeros(1, 7, 'single'), 'Size of the guided image must match the number of pixels'
    1, zeros(7, 1), 'Class size does not match cols in Unary term.'
    4, zeros(4, 5, 'single'), 'Labelcost is not symmetric or does not match rows in Unary term.'
    3, sparse(6, 7), 'Pairwise is not symmetric or does not match cols in Unary term.'
    3, full(p.pairwise), 'Pairwise must be a sparse matrix of class DOUBLE'
    1, [0; 1; 2; 3; 4; 0], 'Class values must be label numbers from 0 to 3'
    1, [0; 1; NaN; 3; 0; 0], 'Class values must be label numbers from 0 to 3'
    required + 1, [], flag
    required + 1, single(1), flag
  };
  if strcmp(name, 'Quellin')
    cases = [cases; {6, double(p.channels{1}), image
                     8, zeros(5, 1, 'single'), 'Size of every channel image must match the number of pixels'}];
  end
  for k = 1:rows(cases)
    args = good;
    args{cases{k, 1}} = cases{k, 2};
    expect_error(@() f(args{:}), [prefix cases{k, 3}], sprintf('%s refusal %d (%s)', name, k, cases{k, 3}), id);
  end
end

function four_outputs(f, args)
  [a, b, c, d] = f(args{:});
end

function check_results(name)
  f = str2func(name);
  p = grid_problem(2, 3, 4, 2);
  args = plugin_args(name, p, 1);
  [labels, before, after] = f(args{:});
  expect_true(strcmp(class(labels), 'double') && isequal(size(labels), [6, 1]), ...
              [name ' labels are 6 x 1 doubles']);
  expect_true(all(labels == fix(labels) & labels >= 0 & labels < 4), [name ' labels name labels']);
  expect_true(isscalar(before) && isscalar(after) && isa(before, 'double') && isa(after, 'double'), ...
              [name ' energies are double scalars']);
  expect_true(after <= before, [name ' EnergyAfter <= EnergyBefore']);

  one = f(args{:});
  expect_same(one, labels, [name ' with one result']);
  [one, two] = f(args{:});
  expect_same({one, two}, {labels, before}, [name ' with two results']);
  f(args{:});
  expect_same(ans, labels, [name ' with no result gives ans']);

  variant = args;
  variant{1} = p.cls';
  variant{5} = reshape(p.guide, 3, 2);
  [l2, b2, a2] = f(variant{:});
  expect_same({l2, b2, a2}, {labels, before, after}, [name ' with Class as a row and GuidedImage 3 x 2']);

  % One site: the label of smallest cost, the initial label winning ties.
  site = {single(0)};
  if strcmp(name, 'Quellin')
    site = repmat(site, 1, 4);
  else
    site = site(1);
  end
  [l, b, a] = f(0, single([3; 1; 1]), sparse(1, 1), zeros(3, 'single'), site{:});
  expect_same([l, b, a], [1, 3, 1], [name ' single site, costs [3 1 1], Class 0']);
  [l, b, a] = f(1.9, single([2; 2]), sparse(1, 1), zeros(2, 'single'), site{:});
  expect_same([l, b, a], [1, 2, 2], [name ' single site, tie kept, Class 1.9']);

  % No site at all.
  none = {zeros(0, 'single')};
  if strcmp(name, 'Quellin')
    none = repmat(none, 1, 4);
  end
  [l, b, a] = f(zeros(0, 1), zeros(3, 0, 'single'), sparse(0, 0), zeros(3, 'single'), none{:});
  expect_same({l, b, a}, {zeros(0, 1), 0, 0}, [name ' with zero sites']);
end
