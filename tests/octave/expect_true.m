function expect_true(condition, what)
% One check: counts it, and reports it when it fails.
  global ebq_checks
  if isequal(condition, true)
    ebq_checks.passed += 1;
  else
    ebq_checks.failed += 1;
    printf('FAIL: %s\n', what);
  end
end
