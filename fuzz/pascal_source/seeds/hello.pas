program Hello;

{ The first program for orvpc: prints a greeting on the console. }

begin
  WriteLn('Hello from orvpc!');
end.
