function find_label_command(root, caller)
% Puts ebq_label and ebq_grid_weights on the path for the demos: as they
% are when both are found, else from build/demo/octave or
% build/release/octave below ROOT; CALLER names the demo in the error.
  if exist('ebq_label', 'file') == 3 && exist('ebq_grid_weights', 'file') == 2
    return;
  end
  for folder = {fullfile(root, 'build', 'demo', 'octave'), fullfile(root, 'build', 'release', 'octave')}
    if exist(fullfile(folder{1}, ['ebq_label.', mexext]), 'file')
      addpath(folder{1});
      return;
    end
  end
  error('%s: ebq_label is not built; run scripts/demo.sh, or build_plugins', caller);
end
