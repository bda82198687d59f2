function post_install(desc)
% Run by pkg install once the package's files are in place: moves the help
% files of the plug-ins from the package's folder to the folder of their MEX
% files, where Octave reads a MEX file's help (the .m file of the same name
% beside it). Left in the package's folder, they would be stubs without code
% that only hide the commands. scripts/make_octave_pkg.sh puts this file in
% the package as post_install.m.
  lines = regexp(fileread(fullfile('src', 'plugin', 'plugins.txt')), '^(\w+):', 'tokens', 'lineanchors');
  for k = 1:numel(lines)
    name = lines{k}{1};
    if strcmp(name, 'helpers')
      continue;
    end
    built = dir(fullfile(desc.archprefix, '*', [name '.mex']));
    if numel(built) ~= 1
      error('ebq: the plug-in %s.mex was not installed under %s', name, desc.archprefix);
    end
    [ok, message] = movefile(fullfile(desc.dir, [name '.m']), built(1).folder);
    if ~ok
      error('ebq: cannot move the help file of %s: %s', name, message);
    end
  end
end
