program HaltCode;

{ Halt ends the program at once with its exit code. }

begin
  WriteLn('before');
  Halt(3);
  WriteLn('after');
end.
