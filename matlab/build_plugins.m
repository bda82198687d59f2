function build_plugins(outdir)
%BUILD_PLUGINS Compile the plug-ins Ebbrin, Quellin and ebq_label with this host's mex command.
%   build_plugins compiles Ebbrin, Quellin and ebq_label from the project's
%   sources (the lists are in plugin/plugins.txt) into the folder of this
%   script, where their help files and the helpers ebq_pairwise.m and
%   ebq_grid_weights.m already are.
%   build_plugins(OUTDIR) compiles them into the folder OUTDIR (created when
%   missing) and copies the help files and the helpers there, so that
%   help Ebbrin works once OUTDIR is on the path.
%
%   Both forms also write ebq_version.m (from ebq_version.m.in and the
%   file VERSION at the project's root).
%
%   Runs in GNU Octave (needs mkoctfile: Debian package liboctave-dev) and in
%   MATLAB (needs a C++17 compiler set up with mex -setup C++; the plug-ins use
%   the separate-complex API, -R2017b). Each plug-in is compiled with its own
%   copy of the engine; floating-point contraction is switched off, so that
%   energies are the same bit for bit as in every other build.
%
%   This is the way to build the commands for MATLAB, and in Octave from a
%   checkout. Octave users who only want the commands install the Octave
%   package instead (scripts/make_octave_pkg.sh writes build/ebq-VERSION.tar.gz;
%   then pkg install and pkg load ebq), which compiles the same sources with
%   the same flags; the CMake build makes them in <build>/octave.
%
%   See also EBBRIN, QUELLIN, EBQ_LABEL.

  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  if nargin < 1 || isempty(outdir)
    outdir = here;
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  caller_dir = cd(outdir);  % the absolute form of outdir, in both hosts
  outdir = pwd;
  cd(caller_dir);

  % The engine and the labelling core, compiled into every plug-in.
  engine_sources = {};
  for part = {fullfile('engine', 'src'), fullfile('core', 'src')}
    found = dir(fullfile(root, part{1}, '*.cpp'));
    engine_sources = [engine_sources, cellfun(@(name) fullfile(root, part{1}, name), ...
                                              {found.name}, 'UniformOutput', false)];
  end
  % The core reaches the engine's private headers (its sweep driver) too.
  includes = {['-I' fullfile(root, 'engine', 'include')], ['-I' fullfile(root, 'core', 'include')], ...
              ['-I' fullfile(root, 'engine', 'src')], ['-I' fullfile(root, 'plugin')]};
  % The plug-ins, each one's own sources and the helpers, from the list every
  % build reads (plugin/plugins.txt).
  [plugins, own_sources, helpers] = pluginList(root);
  in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;

  % The flags that keep results the same bit for bit, from the one file the
  % CMake build reads too.
  if ispc && ~in_octave
    exact = reproducibleFlags(root, 'msvc');
  else
    exact = reproducibleFlags(root, 'gnu');
  end
  if in_octave
    % mkoctfile takes its compiler flags from the environment.
    saved_flags = getenv('CXXFLAGS');
    restore = onCleanup(@() setenv('CXXFLAGS', saved_flags));
    setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' -std=c++17 ' exact]);
  elseif ispc
    flags = {['COMPFLAGS=$COMPFLAGS /std:c++17 ' exact]};
  else
    flags = {['CXXFLAGS=$CXXFLAGS -std=c++17 ' exact]};
  end

  for k = 1:numel(plugins)
    name = plugins{k};
    sources = [cellfun(@(file) fullfile(root, 'plugin', file), own_sources{k}, 'UniformOutput', false), ...
               engine_sources];
    fprintf('Building %s in %s\n', name, outdir);
    if in_octave
      mex('-o', fullfile(outdir, [name '.' mexext()]), includes{:}, sources{:});
    else
      mex('-R2017b', '-outdir', outdir, '-output', name, flags{:}, includes{:}, sources{:});
    end
    if ~strcmp(outdir, here)
      copyfile(fullfile(here, [name '.m']), outdir);
    end
  end
  if ~strcmp(outdir, here)
    for k = 1:numel(helpers)
      copyfile(fullfile(here, helpers{k}), outdir);
    end
  end
  writeVersionFunction(root, here, outdir);
end

function [names, sources, helpers] = pluginList(root)
% plugin/plugins.txt: lines "NAME: sources" and one line "helpers: files".
  lines = regexp(fileread(fullfile(root, 'plugin', 'plugins.txt')), '^(\w+):[ \t]*([^\r\n]*)', ...
                 'tokens', 'lineanchors');
  names = {};
  sources = {};
  helpers = {};
  for k = 1:numel(lines)
    files = strsplit(strtrim(lines{k}{2}));
    if strcmp(lines{k}{1}, 'helpers')
      helpers = files;
    else
      names{end + 1} = lines{k}{1};
      sources{end + 1} = files;
    end
  end
end

function writeVersionFunction(root, here, outdir)
% ebq_version.m in OUTDIR: its template with the version of the file VERSION.
  version = strtrim(fileread(fullfile(root, 'VERSION')));
  text = strrep(fileread(fullfile(here, 'ebq_version.m.in')), '@EBQ_VERSION@', version);
  fid = fopen(fullfile(outdir, 'ebq_version.m'), 'w');
  if fid < 0
    error('build_plugins: cannot write %s', fullfile(outdir, 'ebq_version.m'));
  end
  fwrite(fid, text);
  fclose(fid);
end

function flags = reproducibleFlags(root, family)
% The flags of one compiler family in cmake/reproducible_flags.txt.
  text = fileread(fullfile(root, 'cmake', 'reproducible_flags.txt'));
  found = regexp(text, ['(?m)^' family ':\s*(.*?)\s*$'], 'tokens', 'once');
  if isempty(found)
    error('build_plugins: no flags for %s in cmake/reproducible_flags.txt', family);
  end
  flags = found{1};
end
