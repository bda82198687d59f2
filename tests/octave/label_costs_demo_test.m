function label_costs_demo_test(plugin_dir)
% matlab/ebq_label_costs_demo.m on a small image: with label costs the run
% keeps fewer models than without them (and more than one), charges exactly
% the models it keeps, every round lowers the energy, and the picture of
% three panels is written.
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(fileparts(fileparts(here)), 'matlab'), '-end');  % after the plug-ins
  picture = [tempname() '.png'];
  cleanup = onCleanup(@() delete_if_there(picture));
  evalc('r = ebq_label_costs_demo([], picture, 12, 500, 64, 2);');
  expect_true(r.priced.kept > 1 && r.priced.kept < r.plain.kept, ...
              sprintf('%d models kept with label costs, %d without', r.priced.kept, r.plain.kept));
  expect_same(r.priced.info.LabelEnergy, 500 * r.priced.kept, 'label energy: 500 per model kept');
  expect_same(r.priced.kept, numel(unique(r.priced.labels(:))), 'models kept are the labels in use');
  for run = {r.plain, r.priced}
    expect_true(all(diff(run{1}.energies) < 0), 'every round lowers the energy');
  end
  [h, w, ~] = size(r.rgb);
  expect_same([h, w], [60, 64], 'fruits.jpg reduced to at most 64 pixels a side');
  expect_same(size(imread(picture)), [h, 3 * w + 8, 3], 'input, without, with');
end
