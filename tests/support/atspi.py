"""What the window tests share of AT-SPI: the accessibility bus of the
test's session, the walk from the desktop to Meterly's nodes (pyatspi
is imported by the test once the bus's address is in the environment), and
the readings the screen-reader tests show: ChatGPT from a fake Codex, Claude
from its status line, both resetting in 2100."""
import os
import subprocess

from xsession import wait_for


RESETS = (4102444800, 4102531200)  # 2100-01-01 and 2100-01-02, 00:00 UTC


def rate_limits(five_hour_used):
    """The fake Codex's rate limits: five-hour `five_hour_used` %, weekly 60 %."""
    window = ('{"limitId":"codex","limitName":null,"normalModelSlug":null,'
              '"primary":{"usedPercent":%d,"windowDurationMins":300,"resetsAt":%d},'
              '"secondary":{"usedPercent":60,"windowDurationMins":10080,"resetsAt":%d},'
              '"credits":{"hasCredits":false,"unlimited":false,"balance":"0"},"individualLimit":null,'
              '"spendControlReached":null,"planType":"plus","rateLimitReachedType":null}'
              % (five_hour_used, RESETS[0], RESETS[1]))
    return ('{"ordinaryUsageAllowed":null,"rateLimits":%s,"rateLimitsByLimitId":{"codex":%s},'
            '"rateLimitResetCredits":null,"accountId":null,"rateLimitUpsell":null}' % (window, window))


def claude_status_line(meterly, home):
    """Claude Code installed in `home`, its status line having given 30 % and 50 % used."""
    os.makedirs(os.path.join(home, ".claude"), exist_ok=True)
    with open(os.path.join(home, ".claude/settings.json"), "w") as f:
        f.write("{}")
    line = ('{"rate_limits": {"five_hour": {"used_percentage": 30, "resets_at": %d},'
            ' "seven_day": {"used_percentage": 50, "resets_at": %d}}}' % RESETS)
    subprocess.run([meterly, "--claude-statusline"], input=line, text=True, env=dict(os.environ, HOME=home),
                   check=True, capture_output=True)


def accessibility_bus(session):
    """Starts the accessibility bus on the session's bus; its address."""
    session.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"], env=session.env)

    def address():
        out = subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply=literal",
                              "/org/a11y/bus", "org.a11y.Bus.GetAddress"], capture_output=True, text=True,
                             env=session.env).stdout.strip()
        return out if out.startswith("unix:") else None
    found = wait_for(address)
    if found:
        session.start(["/usr/libexec/at-spi2-registryd"], env=dict(session.env, AT_SPI_BUS_ADDRESS=found))
    return found


def application(pyatspi, name="meterly"):
    """The application of that name, found walking from the desktop."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and child.name == name:
            return child
    return None


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def walk(node):
    """The node and everything under it, depth first."""
    yield node
    for child in children(node):
        if child is not None:
            yield from walk(child)
