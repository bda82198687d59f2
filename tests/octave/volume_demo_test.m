function volume_demo_test(plugin_dir)
% matlab/ebq_segment_volume_demo.m on a small volume: both segmentations beat
% the data alone, and the picture of three slices is written.
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(fileparts(fileparts(here)), 'matlab'), '-end');  % after the plug-ins
  picture = [tempname() '.png'];
  cleanup = onCleanup(@() delete_if_there(picture));
  evalc('r = ebq_segment_volume_demo(32, picture, 3);');
  for c = {{'two classes', r.right2, r.alone2}, {'four classes', r.right4, r.alone4}}
    [what, right, alone] = c{1}{:};
    expect_true(right > max(0.95, alone + 0.03), ...
                sprintf('%s: %.4f right, data alone %.4f', what, right, alone));
  end
  expect_same(size(r.labels4), [32 32 32], 'labels H x W x D');
  expect_same(size(imread(picture)), [3 * 32 + 2 * 4, 4 * 32 + 3 * 4], 'three rows of four slices');
end
