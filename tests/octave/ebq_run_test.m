function ebq_run_test(test_name, plugin_dir)
% Runs the test function TEST_NAME against the plug-ins in PLUGIN_DIR, prints
% "N passed, M failed" and ends Octave with status 0 only when every check
% passed, at least one check ran and the test ran to its end.
  global ebq_checks
  ebq_checks = struct('passed', 0, 'failed', 0);
  addpath(plugin_dir, '-begin');
  stopped = 0;
  try
    feval(test_name, plugin_dir);
  catch err
    stopped = 1;
    printf('FAIL: %s stopped: %s\n', test_name, err.message);
  end
  failed = ebq_checks.failed + stopped;
  printf('%d passed, %d failed\n', ebq_checks.passed, failed);
  fflush(stdout);
  if failed > 0 || ebq_checks.passed == 0
    exit(1);
  end
  exit(0);
end
