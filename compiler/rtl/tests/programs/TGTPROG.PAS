program TGTPROG;

uses TGTWORK;

begin
  Work;
end.
