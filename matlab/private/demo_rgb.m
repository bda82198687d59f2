function rgb = demo_rgb(imagePath, factor)
% The image at IMAGEPATH as an H x W x 3 double array of 0 to 255 (grey
% images repeated into three channels), reduced by averaging blocks of
% FACTOR x FACTOR pixels when FACTOR > 1 (the rows and columns left over
% are dropped). FACTOR may be a function of the image's height and width.
  pixels = imread(imagePath);
  if size(pixels, 3) == 1
    pixels = repmat(pixels, [1, 1, 3]);
  end
  rgb = double(pixels(:, :, 1:3));
  if isinteger(pixels)
    rgb = rgb * (255 / double(intmax(class(pixels))));
  else
    rgb = 255 * rgb;
  end
  if isa(factor, 'function_handle')
    factor = factor(size(rgb, 1), size(rgb, 2));
  end
  if factor > 1
    h = floor(size(rgb, 1) / factor);
    w = floor(size(rgb, 2) / factor);
    blocks = reshape(rgb(1:h * factor, 1:w * factor, :), factor, h, factor, w, 3);
    rgb = reshape(mean(mean(blocks, 1), 3), h, w, 3);
  end
end
