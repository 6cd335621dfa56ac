"""A small Dask pipeline over a chat log on a local cluster of worker
processes, checked against the same calls made in this process."""

import pytest

import rubric
from helpers import describe

dask_bag = pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")

S = "\u00a7"


def chat_log(n):
    names = ["Steve", "Alex", "\u4e2d\u6587", "Notch"]
    colors = "0123456789abcdef"
    return [f"{S}7[{S}{colors[i % 16]}{names[i % 4]}{S}7] {S}f message {i} {S}lbold{S}r and {S}o#{i * 37 % 1000}"
            for i in range(n)]


@pytest.fixture(scope="module")
def client():
    # Loopback only, and any free port for the scheduler's HTTP server: two
    # suites may run side by side, and a taken default port is a warning.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address="127.0.0.1:0", silence_logs=True) as cluster, \
            distributed.Client(cluster) as c:
        yield c


def test_a_bag_pipeline_on_worker_processes_matches_the_calls_in_process(client):
    lines = chat_log(2000)
    fonts = rubric.FontSystem.legacy()
    options = rubric.LayoutOptions(10).with_shadow(True).with_max_width(200)
    bag = dask_bag.from_sequence(lines, npartitions=8)
    # The classes report the module "builtins", so they and their static
    # methods do not pickle by name: tasks call them from a function.
    parsed = bag.map(lambda line: rubric.Rubric.parse(line))

    stripped, json, visible, spans, widths = dask_bag.compute(
        bag.map(rubric.strip_codes),
        parsed.map(lambda r: r.to_json()),
        bag.map(rubric.count_visible_chars).sum(),
        parsed,  # the Rubric objects themselves come back
        bag.map(lambda line: fonts.measure(rubric.strip_codes(line), 10.0)),  # the font system crosses too
    )
    # Rubrics made here go out to the workers; their images come back.
    images = dask_bag.from_sequence([rubric.Rubric.parse(line) for line in lines[:20]], npartitions=4).map(
        lambda r: rubric.render(fonts, r, 200, 40, options)).compute()

    assert stripped == [rubric.strip_codes(line) for line in lines]
    assert json == [rubric.Rubric.parse(line).to_json() for line in lines]
    assert visible == sum(rubric.count_visible_chars(line) for line in lines)
    assert [describe(r) for r in spans] == [describe(rubric.Rubric.parse(line)) for line in lines]
    assert widths == [fonts.measure(rubric.strip_codes(line), 10.0) for line in lines]
    assert [(i.width, i.height, i.data()) for i in images] == [
        (200, 40, rubric.render(fonts, rubric.Rubric.parse(line), 200, 40, options).data()) for line in lines[:20]]
    # The work really ran in the other processes.
    assert len(client.run(lambda: rubric.strip_codes(f"{S}cx"))) == 2
