"""What the window tests share of AT-SPI: the accessibility bus of the
test's session, and the walk from the desktop to Meterly's nodes (pyatspi
is imported by the test once the bus's address is in the environment)."""
import subprocess

from xsession import wait_for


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
