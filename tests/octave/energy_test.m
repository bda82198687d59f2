function energy_test(plugin_dir)
% Energies bit for bit against an evaluation in Octave, for both move kinds.
  for plugin = {'Ebbrin', 'Quellin'}
    name = plugin{1};
    f = str2func(name);
    for seed = 1:3
      p = grid_problem(3, 4, 5, seed);
      expected_before = double(reference_energy(name, p, p.cls));
      runs = {};
      for flag = {{}, {0}, {1}, {-1}, {NaN}, {0.5}}
        args = plugin_args(name, p, flag{1}{:});
        [labels, before, after] = f(args{:});
        what = sprintf('%s seed %d flag %s', name, seed, mat2str([flag{1}{:}]));
        expect_same(before, expected_before, [what ': EnergyBefore']);
        expect_same(after, double(reference_energy(name, p, labels)), [what ': EnergyAfter']);
        expect_true(after <= before, [what ': EnergyAfter <= EnergyBefore']);
        runs{end + 1} = {labels, after};
      end
      % Absent, 0, -1 and NaN select swap moves; 1 and 0.5 expansion moves.
      what = sprintf('%s seed %d', name, seed);
      expect_same(runs{2}, runs{1}, [what ': flag 0 as without a flag']);
      expect_same(runs{4}, runs{1}, [what ': flag -1 as without a flag']);
      expect_same(runs{5}, runs{1}, [what ': flag NaN as without a flag']);
      expect_same(runs{6}, runs{3}, [what ': flag 0.5 as flag 1']);
    end
  end
end
