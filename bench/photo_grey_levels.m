function [unary, image] = photo_grey_levels(rgb, megapixels, num_labels, divisor)
% The benchmark problem of the ebq_label benchmarks (not a test): the
% photograph RGB resampled (bilinear) to about MEGAPIXELS, as the H x W x 3
% double IMAGE, and the H x W x NUM_LABELS single data costs UNARY of
% NUM_LABELS grey levels: |grey - level| / DIVISOR, with grey =
% 0.299 R + 0.587 G + 0.114 B and the levels the centres of NUM_LABELS equal
% bins of 0..256.
  [h0, w0, ~] = size(rgb);
  scale = sqrt(megapixels * 1e6 / (h0 * w0));
  h = round(h0 * scale);
  w = round(w0 * scale);
  [x, y] = meshgrid(linspace(1, w0, w), linspace(1, h0, h));
  image = zeros(h, w, 3);
  for c = 1:3
    image(:, :, c) = interp2(double(rgb(:, :, c)), x, y, 'linear');
  end
  gray = 0.299 * image(:, :, 1) + 0.587 * image(:, :, 2) + 0.114 * image(:, :, 3);
  levels = reshape(((0:num_labels - 1) + 0.5) * (256 / num_labels), 1, 1, num_labels);
  unary = single(abs(bsxfun(@minus, gray, levels)) / divisor);
end
