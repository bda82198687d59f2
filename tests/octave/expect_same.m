function expect_same(actual, expected, what)
% Equal in class, size and value; NaN equals NaN.
  same = strcmp(class(actual), class(expected)) && isequaln(actual, expected);
  if ~same
    what = sprintf('%s: got %s %s, expected %s %s', what, class(actual), show(actual), ...
                   class(expected), show(expected));
  end
  expect_true(same, what);
end

function text = show(value)
  if isnumeric(value) || islogical(value)
    text = mat2str(value, 17);
  else
    text = disp(value);
  end
end
