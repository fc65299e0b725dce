unit listu;
interface
type
  PNode = ^TNode;
  TNode = record value: LongInt; next: PNode end;
  TList = record head: PNode; count: Integer end;
procedure ListInit(var l: TList);
procedure ListPush(var l: TList; v: LongInt);
function ListSum(const l: TList): LongInt;
procedure ListFree(var l: TList);
implementation
procedure ListInit(var l: TList); begin l.head := nil; l.count := 0 end;
procedure ListPush(var l: TList; v: LongInt);
var n: PNode;
begin New(n); n^.value := v; n^.next := l.head; l.head := n; Inc(l.count) end;
function ListSum(const l: TList): LongInt;
var p: PNode; s: LongInt;
begin s := 0; p := l.head; while p <> nil do begin s := s + p^.value; p := p^.next end; ListSum := s end;
procedure ListFree(var l: TList);
var p: PNode;
begin while l.head <> nil do begin p := l.head; l.head := p^.next; Dispose(p) end; l.count := 0 end;
end.
