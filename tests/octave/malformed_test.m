function malformed_test(plugin_dir)
% Hundreds of malformed calls: every one must raise an error of the plug-in,
% and Octave must still be there and answer a good call correctly after them.
  calls = 0;
  for plugin = {'Ebbrin', 'Quellin'}
    name = plugin{1};
    f = str2func(name);
    p = grid_problem(2, 3, 4, 3);
    good = plugin_args(name, p);
    required = numel(good);
    [expected_labels, expected_before] = f(good{:});

    bad = bad_values(p, required);
    for position = 1:required + 1
      for k = 1:numel(bad{position})
        for nlhs = [1, 3]
          for with_flag = [false, true]
            args = good;
            if with_flag && position <= required
              args{required + 1} = 1;
            end
            args{position} = bad{position}{k};
            calls += 1;
            expect_raises(f, args, nlhs, sprintf('%s input %d case %d', name, position, k));
          end
        end
      end
    end
    % Wrong counts of inputs and outputs.
    for count = [0:required - 1, required + 2]
      args = [good, good];
      calls += 1;
      expect_raises(f, args(1:count), 1, sprintf('%s with %d inputs', name, count));
    end
    calls += 1;
    expect_raises(f, good, 4, sprintf('%s with 4 outputs', name));

    [labels, before] = f(good{:});
    expect_same({labels, before}, {expected_labels, expected_before}, ...
                [name ' answers a good call after the malformed ones']);
  end
  expect_true(calls >= 300, sprintf('a few hundred malformed calls (%d)', calls));
end

function expect_raises(f, args, nlhs, what)
  try
    outputs = cell(1, nlhs);
    [outputs{:}] = f(args{:});
  catch err
    expect_true(strncmp(err.message, [func2str(f) ': '], numel(func2str(f)) + 2), ...
                sprintf('%s: error of the plug-in, not "%s"', what, err.message));
    return;
  end
  expect_true(false, [what ': no error']);
end

function bad = bad_values(p, required)
% For every input position (the flag last), values that must be refused
% there whatever the other inputs are: wrong classes, shapes, sparse or full,
% complex, empty, NaN.
  n = numel(p.cls);
  common = {int32(p.cls), uint8(1), true(n, 1), 'abc', {}, {1, 2}, struct('a', 1)};
  bad{1} = [common, {single(p.cls), sparse(p.cls), zeros(2, 3), [], zeros(0, 1), NaN(n, 1), ...
                     complex(NaN(n, 1), 1), -ones(n, 1), 4 * ones(n, 1), ones(n + 1, 1), ...
                     1e10 * ones(n, 1), Inf(n, 1)}];
  bad{2} = [common, {double(p.unary), zeros(4, n, 2, 'single'), complex(double(p.unary)), ...
                     sparse(double(p.unary)), single([]), zeros(4, n + 1, 'single')}];
  bad{3} = [common, {full(p.pairwise), single(full(p.pairwise)), sparse(n, n + 1), ...
                     sparse(true(n)), [], complex(full(p.pairwise))}];
  bad{4} = [common, {zeros(4), zeros(4, 5, 'single'), single([]), int8(zeros(4))}];
  image = [common, {double(p.guide), zeros(2, 3, 2, 'single'), complex(double(p.guide)), ...
                    single([]), zeros(1, n + 1, 'single'), zeros(n - 1, 1, 'single')}];
  bad(5:required) = {image};
  bad{required + 1} = {[], zeros(0, 3), 'a', single(1), sparse(1), {}, int8(1), true, {1}, struct()};
end
