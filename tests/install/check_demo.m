function check_demo(outputPath)
% Runs the demo on a reduced photograph and checks what it reports and writes:
% both runs lower the energy, every label names a level, and the picture
% holds the four panels side by side.
  levels = 8;
  r = ebq_demo('fruits.jpg', outputPath, levels, 4000);
  [h, w] = size(r.initialLabels);
  for run = {r.ebbrin, r.quellin}
    result = run{1};
    assert(result.energyAfter < result.energyBefore, 'the energy did not fall');
    assert(isequal(size(result.labels), [h, w]), 'labels of the wrong shape');
    assert(all(result.labels(:) == fix(result.labels(:))) && ...
           all(result.labels(:) >= 0 & result.labels(:) < levels), 'a label names no level');
    assert(result.changed == nnz(result.labels ~= r.initialLabels), 'wrong count of changed labels');
  end
  picture = imread(outputPath);
  assert(isequal(size(picture), [h, 4 * w + 3 * 8, 3]), 'picture of the wrong size');
end
