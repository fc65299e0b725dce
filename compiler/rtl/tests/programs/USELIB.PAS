program UseLib;

{ Calls a routine of the DLL built from RTLLIB.PAS. }

function Twice(n: LONGINT): LONGINT; stdcall; external 'RTLLIB.dll' name 'Twice';

begin
  WriteLn(Twice(21));
end.
