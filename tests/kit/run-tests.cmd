@echo off
rem Runs the hivetrim test kit from its own folder, from an elevated command
rem prompt, with HIVETRIM_KIT_THROWAWAY=1: see kit-runner.exe for the steps.
"%~dp0kit-runner.exe" %*
exit /b %errorlevel%
