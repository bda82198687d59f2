"""ebq.ebbrin and ebq.quellin: the plug-ins' checks and messages, and the same
bits as the Octave plug-ins on a table of problems."""

import numpy as np
import pytest
import scipy.io
import scipy.sparse as sparse

import ebq
from conftest import OCTAVE, grid_csc, random_graph, run_octave


def plugin_problem(rng, n, l, density=0.3, channels=False, integer_channels=True, flag=None,
                   weight_scale=1.0):
    unary = np.asfortranarray(rng.random((l, n), dtype=np.float32) * 20)
    pairwise = (random_graph(rng, n, density) * weight_scale).tocsc()
    side = next(d for d in range(int(np.sqrt(n)), 0, -1) if n % d == 0)
    guide = np.asfortranarray(rng.integers(0, 6, (side, n // side)).astype(np.float32))
    p = dict(cls=np.floor(rng.random(n) * l) + 0.5, unary=unary, pairwise=pairwise,
             labelcost=np.zeros((l, l), np.float32), guide=guide, flag=flag)
    if channels:
        make = (lambda: rng.integers(0, 2, guide.shape)) if integer_channels else \
               (lambda: rng.random(guide.shape) * 2)
        p.update(ch1=np.asfortranarray(make().astype(np.float32)),
                 ch2=np.asfortranarray(make().astype(np.float32)),
                 ch3=np.asfortranarray(make().astype(np.float32)))
    return p


def problems():
    rng = np.random.default_rng(11)
    table = []
    for quellin in (False, True):
        for flag in (None, 1.0, 0.0, np.nan, 0.5):
            table.append(plugin_problem(rng, 30, 4, channels=quellin, flag=flag))
        table.append(plugin_problem(rng, 2, 3, density=1.0, channels=quellin, flag=1.0))
        table.append(plugin_problem(rng, 1, 5, channels=quellin, flag=1.0))
        table.append(plugin_problem(rng, 64, 6, density=0.15, channels=quellin,
                                    integer_channels=False, flag=1.0))
        # Starts above 2^25: the first sweep runs all the same.
        table.append(plugin_problem(rng, 40, 5, channels=quellin, flag=1.0, weight_scale=5000.0))
    # A 4-connected 12 x 10 grid in MATLAB's column-major site order.
    grid = plugin_problem(rng, 120, 8, flag=1.0)
    grid["pairwise"] = grid_csc(10, 12, rng.random((10, 12)) * 2, rng.random((10, 12)) * 2)
    table.append(grid)
    return table


def run_python(p):
    args = [p["cls"], p["unary"], p["pairwise"], p["labelcost"], p["guide"]]
    if "ch1" in p:
        args += [p["ch1"], p["ch2"], p["ch3"]]
    function = ebq.quellin if "ch1" in p else ebq.ebbrin
    return function(*args) if p["flag"] is None else function(*args, p["flag"])


def c_ordered(p):
    q = dict(p)
    for key in ("unary", "guide", "ch1", "ch2", "ch3"):
        if key in q:
            q[key] = np.ascontiguousarray(q[key])
    q["pairwise"] = p["pairwise"].tocsr()
    return q


OCTAVE_SCRIPT = r"""
S = load(input_file);
R = struct();
for k = 1:S.count
  P = S.(sprintf('p%d', k));
  args = {P.cls, P.unary, P.pairwise, P.labelcost, P.guide};
  if P.quellin, args = [args, {P.ch1, P.ch2, P.ch3}]; end
  if P.hasflag, args{end + 1} = P.flag; end
  if P.quellin
    [L, B, A] = Quellin(args{:});
  else
    [L, B, A] = Ebbrin(args{:});
  end
  R.(sprintf('labels%d', k)) = L;
  R.(sprintf('before%d', k)) = B;
  R.(sprintf('after%d', k)) = A;
end
save('-v6', output_file, '-struct', 'R');
"""


@pytest.mark.skipif(OCTAVE is None, reason="octave-cli is not installed")
def test_same_bits_as_the_octave_plugins(tmp_path):
    table = problems()
    mat = {"count": float(len(table))}
    for k, p in enumerate(table, 1):
        entry = {key: p[key] for key in ("cls", "unary", "pairwise", "labelcost", "guide")}
        entry["cls"] = p["cls"].reshape(-1, 1)
        entry["quellin"] = float("ch1" in p)
        entry["hasflag"] = float(p["flag"] is not None)
        entry["flag"] = 0.0 if p["flag"] is None else p["flag"]
        for key in ("ch1", "ch2", "ch3"):
            entry[key] = p.get(key, np.zeros((0, 0), np.float32))
        mat[f"p{k}"] = entry
    input_file, output_file = tmp_path / "problems.mat", tmp_path / "results.mat"
    scipy.io.savemat(input_file, mat)
    run_octave(f"input_file = '{input_file}'; output_file = '{output_file}';" + OCTAVE_SCRIPT)
    out = scipy.io.loadmat(output_file)
    for k, p in enumerate(table, 1):
        expected = (out[f"labels{k}"].reshape(-1), out[f"before{k}"].item(), out[f"after{k}"].item())
        for layout, problem in (("Fortran", p), ("C", c_ordered(p))):
            labels, before, after = run_python(problem)
            case = f"problem {k} ({'Quellin' if 'ch1' in p else 'Ebbrin'}, {layout} order)"
            assert labels.dtype == np.float64, case
            np.testing.assert_array_equal(labels, expected[0], err_msg=case)
            assert np.float64(before).tobytes() == np.float64(expected[1]).tobytes(), case
            assert np.float64(after).tobytes() == np.float64(expected[2]).tobytes(), case
    assert out[f"before{len(table) - 1}"].item() > 2**25  # the large start of the table


def test_fortran_order_inputs_are_read_in_place(monkeypatch):
    from ebq import _native
    seen = []
    solve = _native.solve

    def spy(job):
        seen.append((job.data, job.guide))
        return solve(job)
    monkeypatch.setattr(_native, "solve", spy)
    p = plugin_problem(np.random.default_rng(1), 12, 3)
    run_python(p)
    data, guide = seen[0]
    assert np.shares_memory(data, p["unary"]) and np.shares_memory(guide, p["guide"])


def test_single_site_and_empty_problems():
    one = dict(labelcost=np.zeros((3, 3), np.float32), guide=np.zeros((1, 1), np.float32),
               pairwise=sparse.csc_matrix((1, 1)))
    costs = np.array([[3], [1], [1]], np.float32)
    cases = [([0.0], (1.0, 3.0, 1.0)), ([2.0], (2.0, 1.0, 1.0)), ([1.9, 7.0], (1.0, 1.0, 1.0))]
    for cls, (label, before, after) in cases:
        labels, b, a = ebq.ebbrin(np.array(cls), costs, one["pairwise"], one["labelcost"], one["guide"])
        assert (labels.tolist(), b, a) == ([label], before, after), cls
    labels, b, a = ebq.ebbrin(np.zeros(1), np.array([[2], [2]], np.float32), one["pairwise"],
                              np.zeros((2, 2), np.float32), one["guide"], 1.0)
    assert (labels.tolist(), b, a) == ([0.0], 2.0, 2.0)
    labels, b, a = ebq.ebbrin(np.zeros(0), np.zeros((2, 0), np.float32), sparse.csc_matrix((0, 0)),
                              np.zeros((2, 2), np.float32), np.zeros((0, 0), np.float32))
    assert labels.shape == (0,) and (b, a) == (0.0, 0.0)


def valid(n=4, l=3):
    return dict(cls=np.zeros(n), unary=np.ones((l, n), np.float32),
                pairwise=sparse.csc_matrix((n, n)), labelcost=np.zeros((l, l), np.float32),
                guide=np.zeros((2, n // 2), np.float32))


def with_(**changes):
    p = valid()
    p.update(changes)
    return p


PLUGIN_REFUSALS = [
    # (arguments, extra quellin channels or None, exception, message), in the checks' order
    (with_(flag=np.zeros(0)), None, ValueError, "ExpansionFlag must be a non-empty full array of class DOUBLE"),
    (with_(flag=np.int32(1)), None, TypeError, "ExpansionFlag must be a non-empty full array of class DOUBLE"),
    (with_(cls=np.zeros(4, np.float32), unary=np.ones(3)), None, TypeError, "Class must be a vector of class DOUBLE"),
    (with_(cls=sparse.csc_matrix(np.zeros((4, 1)))), None, TypeError, "Class must be a full vector, not a sparse one"),
    (with_(cls=np.zeros((2, 2))), None, ValueError, "Class must be a vector"),
    (with_(unary=np.ones((3, 4))), None, TypeError, "Unary term must be a matrix of class SINGLE"),
    (with_(unary=np.ones((3, 2, 2), np.float32)), None, ValueError, "Unary term must be a matrix of class SINGLE"),
    (with_(labelcost=np.zeros((3, 3))), None, TypeError, "Labelcost term must be a matrix of class SINGLE"),
    (with_(guide=np.zeros((2, 2))), None, TypeError, "Guided image must be a matrix of class SINGLE"),
    (valid(), [np.zeros((2, 2), np.float32), np.zeros((2, 2)), np.zeros((2, 2), np.float32)], TypeError,
     "Guided image must be a matrix of class SINGLE"),
    (with_(guide=np.zeros((2, 3), np.float32)), None, ValueError,
     "Size of the guided image must match the number of pixels"),
    (valid(), [np.zeros(4, np.float32), np.zeros(3, np.float32), np.zeros(4, np.float32)], ValueError,
     "Size of every channel image must match the number of pixels"),
    (with_(cls=np.zeros(5)), None, ValueError, "Class size does not match cols in Unary term."),
    (with_(labelcost=np.zeros((3, 2), np.float32)), None, ValueError,
     "Labelcost is not symmetric or does not match rows in Unary term."),
    (with_(pairwise=sparse.csc_matrix((4, 5))), None, ValueError,
     "Pairwise is not symmetric or does not match cols in Unary term."),
    (with_(pairwise=np.zeros((4, 4))), None, TypeError, "Pairwise must be a sparse matrix of class DOUBLE"),
    (with_(pairwise=sparse.csc_matrix((4, 4), dtype=np.float32)), None, TypeError,
     "Pairwise must be a sparse matrix of class DOUBLE"),
    (with_(cls=np.array([0, 1, 3, 0.0])), None, ValueError, "Class values must be label numbers from 0 to 2"),
    (with_(cls=np.array([0, np.nan, 0, 0])), None, ValueError, "Class values must be label numbers from 0 to 2"),
    (with_(cls=np.array([0, -1, 0, 0.0])), None, ValueError, "Class values must be label numbers from 0 to 2"),
    (with_(unary=np.ones((0, 4), np.float32), labelcost=np.zeros((0, 0), np.float32)), None, ValueError,
     "Class values must be label numbers, but Unary term has no rows: there is no label"),
]


@pytest.mark.parametrize("p,channels,error,message", PLUGIN_REFUSALS)
def test_plugin_refusals_carry_the_plugin_messages(p, channels, error, message):
    args = [p["cls"], p["unary"], p["pairwise"], p["labelcost"], p["guide"]]
    function = ebq.ebbrin
    if channels is not None:
        function, args = ebq.quellin, args + channels
    with pytest.raises(error) as caught:
        function(*args, p["flag"]) if "flag" in p else function(*args)
    assert str(caught.value) == message


@pytest.mark.skipif(OCTAVE is None, reason="octave-cli is not installed")
def test_refusals_are_those_of_the_octave_plugins(tmp_path):
    # ebq._plugins repeats the plug-ins' checks: every refusal of the table
    # must be the plug-in's own, the same check first with the same text.
    # (Octave has no single-precision sparse matrices, so that case stays
    # Python's.)
    cases = [case for case in PLUGIN_REFUSALS
             if not (sparse.issparse(case[0]["pairwise"]) and case[0]["pairwise"].dtype != np.float64)]
    mat = {"count": float(len(cases))}
    for k, (p, channels, _, _) in enumerate(cases, 1):
        args = [p["cls"], p["unary"], p["pairwise"], p["labelcost"], p["guide"]] + (channels or [])
        if "flag" in p:
            args.append(p["flag"])
        cell = np.empty(len(args), dtype=object)
        cell[:] = args
        mat[f"args{k}"] = cell
        mat[f"quellin{k}"] = float(channels is not None)
    input_file, output_file = tmp_path / "refusals.mat", tmp_path / "messages.mat"
    scipy.io.savemat(input_file, mat, oned_as="column")
    script = f"""
        S = load('{input_file}'); R = struct();
        for k = 1:S.count
          A = S.(sprintf('args%d', k));
          m = 'accepted';
          try
            if S.(sprintf('quellin%d', k)), Quellin(A{{:}}); else, Ebbrin(A{{:}}); end
          catch e
            m = e.message;
          end
          R.(sprintf('message%d', k)) = m;
        end
        save('-v6', '{output_file}', '-struct', 'R');"""
    run_octave(script)
    out = scipy.io.loadmat(output_file)
    for k, (_, channels, _, message) in enumerate(cases, 1):
        name = "Quellin" if channels is not None else "Ebbrin"
        assert out[f"message{k}"].item() == f"{name}: {message}", f"case {k}"


def test_one_site_with_empty_class_is_refused():
    with pytest.raises(ValueError, match="^Class must not be empty$"):
        ebq.ebbrin(np.zeros((1, 0)), np.ones((3, 1), np.float32), sparse.csc_matrix((1, 1)),
                   np.zeros((3, 3), np.float32), np.zeros((1, 1), np.float32))


def test_flag_values_select_the_move_kind(monkeypatch):
    from ebq import _native
    seen = []
    solve = _native.solve
    monkeypatch.setattr(_native, "solve", lambda job: (seen.append(job.moves), solve(job))[1])
    p = valid()
    args = [p["cls"], p["unary"], p["pairwise"], p["labelcost"], p["guide"]]
    for flag in (None, 0.0, -1.0, np.nan, 0.5, np.array([[2.0, -1.0]]), True, 1):
        ebq.ebbrin(*args) if flag is None else ebq.ebbrin(*args, flag)
    assert seen == ["swap"] * 4 + ["expansion"] * 4
