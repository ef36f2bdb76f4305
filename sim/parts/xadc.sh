# The XADC tool that the sweep engine console runs through the shell.
install_fake xadc /usr/bin/xadc || die "cannot fake xadc"
