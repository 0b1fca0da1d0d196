// Takes Tarnwick's entry out of Explorer's context menu again, and the keys
// that adding it created. Double-click to run (Windows Script Host).
// The work is done by context-menu-add.js beside this file.
var shell = new ActiveXObject("WScript.Shell");
var files = new ActiveXObject("Scripting.FileSystemObject");
var adder = files.BuildPath(files.GetParentFolderName(WScript.ScriptFullName),
                            "context-menu-add.js");
if (!files.FileExists(adder)) {
  WScript.Echo("context-menu-add.js is missing beside this script; nothing was changed.");
  WScript.Quit(1);
}
// The same host (wscript or cscript) that runs this script.
WScript.Quit(shell.Run('"' + WScript.FullName + '" //nologo "' + adder + '" /remove', 1, true));
