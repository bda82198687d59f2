function expect_error(call, message, what)
% CALL (a function of no arguments) must raise an error with exactly MESSAGE;
% an empty MESSAGE accepts any error.
  try
    call();
  catch err
    if isempty(message) || strcmp(err.message, message)
      expect_true(true, what);
    else
      expect_true(false, sprintf('%s: error "%s", expected "%s"', what, err.message, message));
    end
    return;
  end
  expect_true(false, sprintf('%s: no error, expected "%s"', what, message));
end
