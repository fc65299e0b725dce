program Final3;
{ orvpc only: the peer's Turbo mode has no finalisation parts. A normal
  end, Halt and run-time errors in a unit's routine run the finalisation
  parts of all units, newest first, after the program's own output. }
uses FinB;
begin
  WriteLn('main');
  Fail(3);
  WriteLn('main done');
end.
