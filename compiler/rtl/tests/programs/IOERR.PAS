program IoErr;

{ Reset of a missing file with the I/O check on ends the program with
  run-time error 2 at the statement. }

var
  f: TEXT;

begin
  WriteLn('before');
  Assign(f, 'NOSUCH.TXT');
  Reset(f);
  WriteLn('never');
end.
