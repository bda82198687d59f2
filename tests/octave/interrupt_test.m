function interrupt_test(plugin_dir)
% Ctrl-C during long calls of Ebbrin, Quellin and ebq_label: a SIGINT sent to
% this Octave process while a call runs ends it within a second with the
% command's interrupt message, what the call held is freed (repeated
% interrupted calls do not grow the process; the sanitizer build checks the
% same path for leaks exactly, through the stand-in host), and the next call
% gives the same results as before.
  p = grid_problem(300, 300, 16, 3);  % runs for seconds when not interrupted
  small = grid_problem(6, 7, 4, 5);
  for plugin = {'Ebbrin', 'Quellin'}
    name = plugin{1};
    f = str2func(name);
    long_args = plugin_args(name, p);  % swap moves
    small_args = plugin_args(name, small, 1);
    [before{1:3}] = f(small_args{:});
    expect_interrupted(name, @() f(long_args{:}), ...
                       [name ': Interrupted (Ctrl-C); no result is returned.'], [name ':interrupted']);
    [after{1:3}] = f(small_args{:});
    expect_true(isequal(before, after), [name ' after an interrupt gives the same results']);
  end

  unary = reshape(single(p.unary'), 300, 300, 16);
  small_unary = reshape(single(small.unary'), 6, 7, 4);
  [before{1:2}] = ebq_label(small_unary, 2, 'linear');
  expect_interrupted('ebq_label', @() ebq_label(unary, [], 'linear'), ...
                     'ebq_label: Interrupted (Ctrl-C) after ', 'ebq_label:interrupted');
  [after{1:2}] = ebq_label(small_unary, 2, 'linear');
  expect_true(isequal(before, after), 'ebq_label after an interrupt gives the same results');
end

function expect_interrupted(name, call, message, id)
% CALL, interrupted 0.5 s after it starts, three times: each ends with an
% error starting with MESSAGE, of identifier ID, within a second of the
% signal.
  rounds = 3;
  resident = zeros(1, rounds);
  latency = zeros(1, rounds);
  for k = 1:rounds
    stamp = tempname();
    % The shell notes when it sends the signal, then sends it.
    system(sprintf('(sleep 0.5; date +%%s.%%N > %s; kill -INT %d) &', stamp, getpid()));
    text = '';
    identifier = '';
    try
      call();
    catch err
      text = err.message;
      identifier = err.identifier;
    end
    ended = time();
    sent = wait_for_stamp(stamp);
    latency(k) = ended - sent;
    resident(k) = resident_kib();
    expect_true(strncmp(text, message, numel(message)) && strcmp(identifier, id), ...
                sprintf('%s interrupted, round %d: error "%s" (%s)', name, k, text, identifier));
  end
  printf('%s: interrupt latency %s s; resident %s KiB\n', name, mat2str(latency, 3), ...
         mat2str(resident));
  expect_true(all(latency < 1), sprintf('%s ends within a second of Ctrl-C', name));
  % The first round may leave the allocator with more memory than before; the
  % later rounds reuse it. One leaked run would add megabytes each round.
  expect_true(resident(end) - resident(1) < 4096, ...
              sprintf('%s frees what an interrupted call held', name));
end

function sent = wait_for_stamp(stamp)
  sent = NaN;
  for attempt = 1:100
    if exist(stamp, 'file')
      sent = str2double(fileread(stamp));
      if ~isnan(sent)
        break;
      end
    end
    pause(0.05);
  end
  if exist(stamp, 'file')
    delete(stamp);
  end
end

function kib = resident_kib()
% This process's resident memory, from /proc.
  status = fileread('/proc/self/status');
  kib = str2double(regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
end
