# The sweep engine console writes its plot file into the FTP folder.
mkdir -p /var/ftp
