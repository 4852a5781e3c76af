#!/bin/sh
# Runs the command without the power to pass over file permissions: as root, setpriv drops it
# from the bounding set, so permission bits hold for the command as for any user.
if [ "$(id -u)" -eq 0 ] && setpriv --bounding-set=-dac_override,-dac_read_search true 2>/dev/null
then
    exec setpriv --bounding-set=-dac_override,-dac_read_search -- "$@"
fi
exec "$@"
