"""A fleet's store: what the daemon keeps arrives in a real ClickHouse, once, whatever happens to the server on the way."""
import json
import os
import re
import sqlite3
import time
from contextlib import closing

import pytest

from support import clickhouse as servers
from support.fake_daemon import wait_until
from support.fleet import all_arrives, arrived, configure, run, sums_arrive


@pytest.fixture
def filled(real, sample_store, clickhouse):
    """A site with that store, and the tables for it in a server."""
    (real.logs / "quorbit.db").write_bytes(sample_store.read_bytes())
    configure(real, clickhouse.url())
    assert run(real, "clickhouse", "setup").returncode == 0
    return real


def test_all_that_is_stored_arrives_and_status_tells(filled, clickhouse):
    filled.php()
    all_arrives(filled, clickhouse)
    sums_arrive(filled, clickhouse)
    told = f"Sends to http://127.0.0.1:{clickhouse.http}/quorbit, 0 s behind."
    wait_until(lambda: told in run(filled, "status").stdout, told)
    status = run(filled, "status").stdout
    assert "CHECK  sending" not in status
    assert servers.PASSWORD not in status + run(filled, "status", "--json").stdout + (filled.logs / "daemon.log").read_text()


def test_a_server_that_is_killed_again_and_again_gets_every_action_once(filled, clickhouse):
    filled.php()
    for _ in range(3):
        wait_until(lambda: clickhouse.ask("SELECT count() FROM quorbit.action") != "0" or not clickhouse.process, "a batch", 60)
        clickhouse.kill()                                            # in the middle of one or between two
        began = time.monotonic()
        filled.php()                                                 # nothing that PHP waits for waits for it
        assert time.monotonic() - began < 10
        wait_until(lambda: "sending to" in run(filled, "status").stdout, "the finding", 60)
        clickhouse.start()
    all_arrives(filled, clickhouse, 120)


ACTIONS = """$took = array(); $end = microtime(true) + %f;
while (($begin = microtime(true)) < $end) {
    vantor_start_webaction('cart'); $db = new PDO('sqlite::memory:'); $db->query('SELECT 1'); vantor_end_webaction();
    $took[] = microtime(true) - $begin; usleep(2000);
}
sort($took); $most = count($took) - 1;
echo json_encode(array($most + 1, 1e3 * $took[(int)($most / 2)], 1e3 * $took[(int)($most * 0.99)]));"""
DOWN_S = int(os.environ.get("QUORBIT_DOWN_S", 8))


def test_what_php_waits_for_takes_no_longer_while_the_server_is_down(filled, clickhouse):
    """QUORBIT_DOWN_S says for how long it is; both figures are printed."""
    filled.php()
    all_arrives(filled, clickhouse)
    loads = lambda seconds: json.loads(filled.php(ACTIONS % min(seconds, 10)))
    up = loads(5)
    clickhouse.kill()
    began, down = time.monotonic(), []
    while not down or time.monotonic() - began < DOWN_S:
        down.append(loads(DOWN_S))
    clickhouse.start()
    middle, slow = (max(load[i] for load in down) for i in (1, 2))
    print(f"up: {up[0]} actions, median {up[1]:.2f} ms, p99 {up[2]:.2f} ms; down for {DOWN_S} s: "
          f"{sum(load[0] for load in down)} actions, median at most {middle:.2f} ms, p99 at most {slow:.2f} ms")
    assert middle < 2 * up[1] + 1 and slow < 5 * up[2] + 20
    all_arrives(filled, clickhouse, 120)


def test_a_batch_whose_answer_is_lost_counts_once(filled, clickhouse):
    """The server has it, the daemon does not know: it ends before it could note that."""
    filled.php()
    all_arrives(filled, clickhouse)
    before = arrived(clickhouse)
    filled.stop()
    with closing(sqlite3.connect(filled.logs / "quorbit.db")) as store:
        store.execute("UPDATE export SET action_id = action_id - 100")
        store.commit()
    filled.php()
    wait_until(lambda: arrived(clickhouse)[1] > before[1], "the next action", 60)
    assert arrived(clickhouse)[0] == arrived(clickhouse)[1] == before[0] + 1


def test_actions_evicted_before_they_were_sent_are_counted(filled, clickhouse):
    filled.php()
    all_arrives(filled, clickhouse)
    clickhouse.kill()
    filled.php()
    wait_until(lambda: len(filled.shown()) >= 2, "the second action")
    filled.php()
    wait_until(lambda: len(filled.shown()) >= 3, "the third action")
    filled.stop()
    with closing(sqlite3.connect(filled.logs / "quorbit.db")) as store:
        store.execute("DELETE FROM action WHERE id = (SELECT max(id) - 1 FROM action)")
        store.commit()
    clickhouse.start()
    filled.php()
    all_arrives(filled, clickhouse, 90)
    wait_until(lambda: "; 1 actions made room for others before they were sent" in run(filled, "status").stdout, "the count")


@pytest.mark.parametrize("url, told", [
    ("http://agent:wrong@{host}/quorbit", "status "), ("http://agent:s3%2Fcret@{host}/elsewhere", "quorbit clickhouse setup"),
    ("http://agent:s3%2Fcret@127.0.0.1:1/quorbit", "127.0.0.1:1"), ("https://agent:s3%2Fcret@{host}/quorbit", "SSL")])
def test_what_keeps_it_from_being_sent_is_a_finding(real, clickhouse, url, told):
    configure(real, url.format(host=f"127.0.0.1:{clickhouse.http}"))
    real.php()
    real.reports(1)
    found = lambda: [finding["what"] for finding in json.loads(run(real, "status", "--json").stdout)["findings"]
                     if finding["check"] == "not_sent"]
    wait_until(lambda: any(told in what for what in found()), told, 60)
    for text in run(real, "status").stdout, (real.logs / "daemon.log").read_text():
        assert ":wrong" not in text and "s3%2F" not in text and servers.PASSWORD not in text


def test_of_several_hosts_the_one_that_answers_is_taken_and_the_password_may_be_in_a_file(real, clickhouse):
    secret = real.logs / "store.password"
    secret.write_text(servers.PASSWORD + "\n")
    configure(real, f"http://agent@127.0.0.1:{clickhouse.http}/quorbit", f"store_password_file = {secret}")
    assert run(real, "clickhouse", "setup").returncode == 0
    configure(real, f"http://agent@127.0.0.1:1,127.0.0.1:{clickhouse.http}/quorbit", f"store_password_file = {secret}")
    real.php()
    real.reports(1)
    all_arrives(real, clickhouse)


@pytest.fixture
def two_shards():
    yield from servers.running(2)


def test_tables_of_an_older_version_get_what_they_lack(real, two_shards):
    configure(real, two_shards.url(), "cluster = fleet")
    assert run(real, "clickhouse", "setup").returncode == 0
    identity = two_shards.ask("SELECT identity FROM quorbit.layout")
    for shard in two_shards.shards:
        for table in "machine", "machine_shard":
            shard.ask(f"ALTER TABLE quorbit.{table} DROP COLUMN waiting, DROP COLUMN most_waiting")
        shard.ask("TRUNCATE TABLE quorbit.layout")
        shard.ask(f"INSERT INTO quorbit.layout VALUES (1, {identity})")
    assert "`quorbit clickhouse setup` brings it up to date" in run(real, "top", "--store", "fleet").stderr
    assert run(real, "clickhouse", "setup").returncode == 0
    noted = "SELECT identity, max(version) FROM quorbit.layout GROUP BY identity"
    assert [shard.ask(noted) for shard in two_shards.shards] == [f"{identity}\t2"] * 2
    real.php()
    real.reports(1)
    all_arrives(real, two_shards)
    sent = "SELECT count() > 0 FROM quorbit.machine WHERE waiting = 0"
    wait_until(lambda: two_shards.ask(sent) == "1", "the rows of pools", 60)
    assert "web-1: load" in run(real, "top", "--store", "fleet", "--by", "host").stdout
    two_shards.ask(f"INSERT INTO quorbit.layout VALUES (3, {identity})")
    for command in ("top", "--store", "fleet"), ("clickhouse", "setup"):
        assert "layout 3 is of a newer quorbit" in run(real, *command).stderr


def test_days_that_are_too_old_are_dropped(filled, clickhouse):
    filled.php()
    all_arrives(filled, clickhouse)
    days = clickhouse.ask("SELECT DISTINCT day FROM quorbit.action ORDER BY day").splitlines()
    old = "INSERT INTO quorbit.action (day, source, host, id) VALUES (today() - 40, 1, 'old', 1)"
    clickhouse.ask(old)
    clickhouse.ask(old.replace("action", "sum_hour").replace("id)", "key)"))
    printed = run(filled, "clickhouse", "retain", "14", "--print").stdout
    assert re.fullmatch(r"ALTER TABLE quorbit\.action DROP PARTITION '\d{4}-\d\d-\d\d';\n", printed)
    assert run(filled, "clickhouse", "retain", "14").returncode == 0
    assert clickhouse.ask("SELECT DISTINCT day FROM quorbit.action ORDER BY day").splitlines() == days
    assert clickhouse.ask("SELECT count() FROM quorbit.sum_hour WHERE host = 'old'") == "1"
    assert run(filled, "clickhouse", "retain", "14", "--hours", "30").returncode == 0
    assert clickhouse.ask("SELECT count() FROM quorbit.sum_hour WHERE host = 'old'") == "0"
    for statement in run(filled, "clickhouse", "setup", "--print").stdout.split(";\n")[:-1]:
        clickhouse.ask(statement)                                    # what administrators run themselves
