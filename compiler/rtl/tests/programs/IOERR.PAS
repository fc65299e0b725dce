program IoErr;

{ A write that fails sets the I/O result; the I/O check after the
  statement ends the program with run-time error 101. }

begin
  OUTPUT.Handle := 0;
  WriteLn('lost');
  WriteLn('never');
end.
