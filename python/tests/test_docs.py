"""The public documentation of ebq: numpydoc docstrings whose parameters
match the signatures, examples that run and print what they show, and type
stubs in step with the package."""

import ast
import doctest
import inspect
import re
from pathlib import Path

import pytest
from numpydoc.docscrape import get_doc_object
from numpydoc.validate import validate

import ebq

FLOW_GRAPH_METHODS = ["add_nodes", "add_edges", "add_terminal_weights", "add_grid_nodes",
                      "add_grid_edges", "add_grid_terminal_weights", "maxflow", "segments",
                      "grid_segments"]
PUBLIC = {name: getattr(ebq, name) for name in ebq.__all__}
PUBLIC.update({f"FlowGraph.{m}": getattr(ebq.FlowGraph, m) for m in FLOW_GRAPH_METHODS})

# Summary on the line of the opening quotes (numpy's own style); See Also
# and an extended summary are optional.
IGNORED = {"GL01", "SA01", "ES01"}
# A class documents its fields as Attributes, not as constructor parameters.
IGNORED_FOR_CLASSES = IGNORED | {"PR01"}


def compiled_signature(obj):
    """The parameter names of a pybind11 function, from the signature line
    that pybind11 puts first in its docstring, and the docstring without it."""
    first, _, rest = obj.__doc__.partition("\n")
    match = re.fullmatch(r"\w+\((.*)\) -> .*", first)
    assert match, f"no signature line in {first!r}"
    names = [p.split(":")[0].strip() for p in match.group(1).split(", ") if p]
    return [n for n in names if n != "self"], rest.strip("\n") + "\n"


@pytest.mark.parametrize("name", sorted(PUBLIC))
def test_docstrings_are_numpydoc_with_every_parameter(name):
    obj = PUBLIC[name]
    ignored = IGNORED_FOR_CLASSES if inspect.isclass(obj) else IGNORED
    if inspect.isroutine(obj) and not inspect.isfunction(obj):
        # Compiled: numpydoc cannot see the signature, so the parameters are
        # compared here with pybind11's signature line.
        parameters, text = compiled_signature(obj)

        def stand_in():
            pass

        stand_in.__doc__ = text
        doc = get_doc_object(stand_in)
        documented = [n.strip() for p in doc["Parameters"] for n in p.name.split(",")]
        assert documented == parameters, name
        errors = validate(doc)["errors"]
        ignored = ignored | {"PR01", "PR02"}
    else:
        errors = validate(f"ebq.{name}")["errors"]
    assert [e for e in errors if e[0] not in ignored] == [], name


@pytest.mark.parametrize("name", sorted(PUBLIC))
def test_docstring_examples_run_and_show_their_output(name):
    tests = [t for t in doctest.DocTestFinder(recurse=False).find(PUBLIC[name], name) if t.examples]
    assert tests, f"{name} has no examples"
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    for test in tests:
        runner.run(test)
    assert runner.failures == 0, f"{runner.failures} examples of {name} failed (see the output)"


def stub_functions():
    tree = ast.parse((Path(ebq.__file__).parent / "__init__.pyi").read_text())
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    return functions, classes


def stub_parameters(node):
    a = node.args
    return ([p.arg for p in a.posonlyargs + a.args if p.arg != "self"], [p.arg for p in a.kwonlyargs])


def test_stubs_name_what_the_package_exports_with_its_parameters():
    functions, classes = stub_functions()
    assert set(functions) | set(classes) >= set(ebq.__all__)
    for name in ebq.__all__:
        obj = getattr(ebq, name)
        if inspect.isfunction(obj):
            signature = inspect.signature(obj).parameters.values()
            expected = ([p.name for p in signature if p.kind is p.POSITIONAL_OR_KEYWORD],
                        [p.name for p in signature if p.kind is p.KEYWORD_ONLY])
            assert stub_parameters(functions[name]) == expected, name
    methods = {n.name: n for n in classes["FlowGraph"].body if isinstance(n, ast.FunctionDef)}
    for method in FLOW_GRAPH_METHODS:
        assert stub_parameters(methods[method]) == (compiled_signature(
            getattr(ebq.FlowGraph, method))[0], []), method
