@echo off
rem Makes the scheduled task LOSTLINE: lostline.exe --new every five
rem minutes in the board's folder, its lines appended to lostline.log
rem there. Put the board's folder (the one holding lostline.cfg) in place
rem of C:\WC\LOSTLINE, then run this once. /F replaces a task of the same
rem name, such as the nightly one.
schtasks /Create /F /TN LOSTLINE /SC MINUTE /MO 5 /TR "cmd /c cd /d C:\WC\LOSTLINE && C:\LOSTLINE\lostline.exe --new >> lostline.log"
