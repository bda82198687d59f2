function expect_error(call, message, what, id)
% CALL (a function of no arguments) must raise an error with exactly MESSAGE
% (an empty MESSAGE accepts any error) and, when ID is given, with the
% identifier ID.
  try
    call();
  catch err
    if ~(isempty(message) || strcmp(err.message, message))
      expect_true(false, sprintf('%s: error "%s", expected "%s"', what, err.message, message));
    elseif nargin > 3 && ~strcmp(err.identifier, id)
      expect_true(false, sprintf('%s: identifier "%s", expected "%s"', what, err.identifier, id));
    else
      expect_true(true, what);
    end
    return;
  end
  expect_true(false, sprintf('%s: no error, expected "%s"', what, message));
end
