function version_test(plugin_dir)
% ebq_version is written beside the plug-ins by every build and returns the
% version of the file VERSION at the project's root.
  file = which('ebq_version');
  expect_true(strncmp(file, plugin_dir, numel(plugin_dir)), sprintf('ebq_version is beside the plug-ins (%s)', file));
  root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
  expected = strtrim(fileread(fullfile(root, 'VERSION')));
  expect_same(ebq_version(), expected, 'ebq_version() is the version of the file VERSION');
  expect_true(~isempty(strfind(help('ebq_version'), 'VERSION')), 'help ebq_version');
end
