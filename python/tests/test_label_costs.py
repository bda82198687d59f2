"""ebq.label with label costs: energies against a plain evaluation on both
problem forms, costs that leave labels out, costs of 0, the refusals."""

import dataclasses
import re

import numpy as np
import pytest

import ebq
from conftest import family_cost, graph_energy, grid_energy, random_graph, same_bits, sequential_sum


@pytest.fixture
def rng():
    return np.random.default_rng(20261221)


def label_cost_energy(labels, per_label, subsets, subset_cost):
    """The label-cost part: per_label[l] for every label in use, in label
    order, then subset_cost[k] for every column k of subsets of which a
    label is in use, in column order; a float32 sum."""
    used = np.zeros(subsets.shape[0] if subsets is not None else len(per_label), bool)
    used[np.unique(labels)] = True
    terms = []
    if per_label is not None:
        terms += [c for l, c in enumerate(np.asarray(per_label, np.float32)) if used[l]]
    if subsets is not None:
        terms += [c for k, c in enumerate(np.asarray(subset_cost, np.float32))
                  if used[np.asarray(subsets, bool)[:, k]].any()]
    return sequential_sum(np.array(terms, np.float32))


@pytest.mark.parametrize("form", ["grid", "graph"])
@pytest.mark.parametrize("moves", ["expansion", "swap"])
@pytest.mark.parametrize("costs", ["per_label", "subsets", "both"])
def test_energies_with_label_costs_match_plain_evaluation(rng, form, moves, costs):
    h, w, l = 9, 11, 5
    unary = rng.random((h, w, l), dtype=np.float32) * 6
    init = rng.integers(0, l, (h, w))
    per_label = (rng.random(l) * 40).astype(np.float32) if costs != "subsets" else None
    subsets = rng.random((l, 3)) < 0.5 if costs != "per_label" else None
    if subsets is not None:
        subsets[0, :] = True  # no empty subset
    subset_cost = rng.random(3) * 30 if subsets is not None else None
    extra = dict(moves=moves, label_cost=per_label, label_subsets=subsets,
                 label_subset_cost=subset_cost)
    if form == "grid":
        weights = rng.random((h, w, 2), dtype=np.float32)
        r = ebq.label(unary, weights, "potts", init=init, **extra)
        energy = lambda labels: grid_energy(unary, labels, "potts", weights[..., 0],
                                            weights[..., 1])
    else:
        unary, init = unary.reshape(h * w, l), init.reshape(-1)
        csc = random_graph(rng, h * w, 0.05)
        r = ebq.label(unary, csc, "potts", init=init, **extra)
        energy = lambda labels: graph_energy(unary, labels, csc,
                                             lambda a, b: family_cost("potts", a, b))
    e, pair, data = energy(r.labels)
    part = label_cost_energy(r.labels, per_label, subsets, subset_cost)
    assert same_bits(r.energy_before,
                     energy(init)[0] + label_cost_energy(init, per_label, subsets, subset_cost))
    assert same_bits(r.energy, e + part)
    assert (same_bits(r.pair_energy, pair) and same_bits(r.data_energy, data)
            and same_bits(r.label_energy, part))
    np.testing.assert_array_equal(r.labels_used, np.unique(r.labels))
    assert r.labels_used.dtype == np.int32
    assert r.energy <= r.energy_before


def test_costs_of_zero_are_none_and_high_costs_leave_labels_out(rng):
    unary = rng.random((12, 10, 6), dtype=np.float32) * 4
    plain = ebq.label(unary, 0.5, "potts")
    zero_subsets = np.eye(6, dtype=bool)[:, :2]
    for extra in (dict(label_cost=0.0), dict(label_cost=np.zeros(6)),
                  dict(label_subsets=zero_subsets, label_subset_cost=[0, 0])):
        r = ebq.label(unary, 0.5, "potts", **extra)
        assert dataclasses.replace(r, time=plain.time) == plain, extra
    priced = ebq.label(unary, 0.5, "potts", label_cost=60.0)
    # Label costs run on the general network; costs of 0 leave the grid solver in place.
    assert (priced.solver, plain.solver) == ("general", "grid")
    assert len(priced.labels_used) < len(plain.labels_used)
    assert priced.label_energy == 60.0 * len(priced.labels_used)
    # A scalar is that cost for every label.
    vector = ebq.label(unary, 0.5, "potts", label_cost=np.full(6, 60.0))
    assert dataclasses.replace(vector, time=priced.time) == priced


L = 3
UNARY = np.zeros((2, 2, L), np.float32)
REFUSALS = [
    (dict(label_cost=np.ones((L, L))), "label_cost: an (L, L) array, but label costs are one per label"),
    (dict(label_cost=[1, 2]), "label_cost: expected a number or an array of shape (3,)"),
    (dict(label_cost=[1, np.nan, 2]), "label_cost: label costs must be finite numbers, 0 or more"),
    (dict(label_cost=np.inf), "label_cost: label costs must be finite numbers, 0 or more"),
    (dict(label_cost=[0, 1e39, 0]), "label_cost: 1e+39 at [1] is beyond float32's range"),
    (dict(label_cost=1e39), "label_cost: 1e+39 is beyond float32's range"),
    (dict(label_cost=[0, -1, 0]), "label_cost: label costs must be finite numbers, 0 or more"),
    (dict(label_subsets=np.ones((L, 1), bool)), "label_subsets: needs label_subset_cost"),
    (dict(label_subset_cost=[1]), "label_subset_cost: needs label_subsets"),
    (dict(label_subsets=np.ones((2, 1), bool), label_subset_cost=[1]),
     "label_subsets: expected a bool or 0/1 array of shape (L, K) with L = 3 rows"),
    (dict(label_subsets=[[1, 0], [2, 1], [0, 0]], label_subset_cost=[1, 1]),
     "label_subsets: values must be True/False or 0/1"),
    (dict(label_subsets=[[1, 0], [1, 0], [0, 0]], label_subset_cost=[1, 1]),
     "label_subsets: column 1 is empty"),
    (dict(label_subsets=np.ones((L, 2), bool), label_subset_cost=[1, 1, 1]),
     "label_subset_cost: expected shape (2,)"),
    (dict(label_subsets=np.ones((L, 2), bool), label_subset_cost=[1, -2]),
     "label_subset_cost: label costs must be finite numbers, 0 or more"),
    (dict(label_cost=1.0, solver="grid"), "solver: 'grid' has no label costs"),
]


@pytest.mark.parametrize("kwargs,message", REFUSALS)
def test_bad_label_costs_are_refused(kwargs, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        ebq.label(UNARY, None, "potts", **kwargs)
